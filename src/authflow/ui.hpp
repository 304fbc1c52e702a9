#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zil::authflow {

// One way of obtaining a credential: "oauth", "token" or "username/password".
using Method = std::string;
inline constexpr char MethodOAuth[] = "oauth";
inline constexpr char MethodToken[] = "token";
inline constexpr char MethodPassword[] = "username/password";

// How a login flow talks to the user; the command line and the terminal UI each fill it in. A
// cancelled prompt is the implementation's error and comes back from the flows unchanged.
struct UI {
    std::function<Result<bool>(const std::string& message, bool defaultYes)> Confirm;
    std::function<Error(const std::string& url)> OpenURL;
    std::function<void(const std::string& text)> Print;    // text as it is (the flows format it)
    std::function<void(const std::string& text)> Println;  // text and a line feed
    std::function<Result<std::string>()> PromptPassword;
    std::function<Result<std::string>()> PromptToken;
    std::function<Result<std::string>(const std::string& defaultUser, bool required)> PromptUser;
    std::function<Result<Method>(const std::string& platform, const std::vector<Method>& methods)> SelectMethod;
};

}  // namespace zil::authflow
