// The least a C++ program costs to start and end here: the C++ runtime loaded and its streams
// set up, nothing else. bench/git_credential.sh sets zil's helper against it.
#include <iostream>

int main() {
    std::cout.flush();
    return 0;
}
