# The fuzz targets: name, the sources beside the target's own fuzz/<name>.cpp, the libraries, and
# the backends it loads. Included by fuzz/CMakeLists.txt (libFuzzer programs, clang) and by
# tests/CMakeLists.txt (the same entry functions replaying fuzz/corpus/<name> and
# fuzz/regressions/<name> as ordinary tests).
set(ZIL_SRC ${PROJECT_SOURCE_DIR}/src)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
find_package(OpenSSL REQUIRED)
zil_fuzz_target(forge_json
  SOURCES ${ZIL_SRC}/adapter/github/convert.cpp ${ZIL_SRC}/adapter/gitlab/convert.cpp ${ZIL_SRC}/adapter/gitea/convert.cpp
          ${ZIL_SRC}/adapter/bitbucket/convert.cpp ${ZIL_SRC}/adapter/bitbucket/client.cpp
  DEPS zil_adapter_rest zil_logger zil_models zil_wire zil_util nlohmann_json::nlohmann_json)
zil_fuzz_target(links
  SOURCES ${ZIL_SRC}/adapter/bitbucket/client.cpp
  DEPS zil_adapter_rest zil_logger zil_models zil_util nlohmann_json::nlohmann_json)
zil_fuzz_target(auth_file DEPS zil_config)
zil_fuzz_target(config_yaml DEPS zil_config)
zil_fuzz_target(credential_helper DEPS zil_gitcred)
zil_fuzz_target(remote_url DEPS zil_detect zil_config)
zil_fuzz_target(zip_logs DEPS zil_util BACKENDS zil-archive)
zil_fuzz_target(ssh_key
  SOURCES ${ZIL_SRC}/backends/crypto/crypto_backend.cpp ${ZIL_SRC}/backends/crypto/openssh_key.cpp
          ${ZIL_SRC}/backends/crypto/bcrypt_pbkdf.cpp
  DEPS PkgConfig::LIBSSH OpenSSL::Crypto)
zil_fuzz_target(encrypted_store DEPS zil_secureauth zil_util BACKENDS zil-crypto)
