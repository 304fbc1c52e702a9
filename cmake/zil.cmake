# zil_module(<name> SOURCES <files...> DEPS <targets...>)
# Declares the static library zil_<name> rooted at src/ for includes.
function(zil_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zil_${name} STATIC ${M_SOURCES})
  target_include_directories(zil_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zil_${name} PUBLIC ${M_DEPS})
endfunction()

# zil_backend(<name> SOURCES <files...> DEPS <targets...>)
# A shared object loaded with dlopen on first use (zil-<name>.so beside the executable).
function(zil_backend name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(zil-${name} MODULE ${M_SOURCES})
  set_target_properties(zil-${name} PROPERTIES PREFIX "" OUTPUT_NAME "zil-${name}")
  target_include_directories(zil-${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zil-${name} PRIVATE ${M_DEPS})
endfunction()

# zil_test(<module> SOURCES <files...> DEPS <targets...>)
# One gtest binary per module, registered with ctest.
function(zil_test module)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(zil_${module}_test ${M_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/test_environment.cpp)
  target_include_directories(zil_${module}_test PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(zil_${module}_test PRIVATE ${M_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Tests find the source tree (scripts, fixtures) through this definition and the built
  # programs through ZIL_BIN_DIR.
  target_compile_definitions(zil_${module}_test PRIVATE ZIL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(zil_${module}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ZIL_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
