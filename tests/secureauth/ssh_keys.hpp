/*
 * Gives the tests real SSH key pairs, plus helpers to read a file and to get a key's fingerprint.
 * The first TestKeys::get() runs ssh-keygen once per key kind in a temporary directory and records
 * each key under a short name; later calls return the same object. Generation stops at the first
 * failure and leaves a message, so callers check error() before they ask for a key.
 */
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/temp_dir.hpp"
#include "util/context.hpp"
#include "util/process.hpp"

namespace zil::secureauth::testing {

// The passphrase of the encrypted test keys; handed to ssh-keygen through its askpass hook, never
// on a command line.
inline const std::string kKeyPassphrase = "correct horse battery";

struct TestKey {
    std::string path;
    std::string type;  // as libssh names it
    bool encrypted = false;
    bool rsa = false;
};

// A file that cannot be opened gives an empty string, just like an empty file.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Real keys made by ssh-keygen once per test binary: RSA in OpenSSH and PEM form, with and
// without passphrase, Ed25519 and ECDSA.
class TestKeys {
public:
    static TestKeys& get() {
        static TestKeys keys;
        return keys;
    }

    const std::string& error() const { return error_; }
    const std::map<std::string, TestKey>& all() const { return keys_; }
    // Throws std::out_of_range for a name that was not generated, which includes the keys after a
    // failed one.
    const TestKey& at(const std::string& name) const { return keys_.at(name); }
    const std::string& dir() const { return dir_.path(); }

    // The fingerprint ssh-keygen prints for the public half.
    std::string sshKeygenFingerprint(const TestKey& key) const {
        auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(30)),
                            {.argv = {"ssh-keygen", "-lf", key.path + ".pub"}});
        if (!r || r->exitCode != 0) {
            return "";
        }
        // The output starts with the key size and then the fingerprint, so the second word is the
        // one wanted. An empty return above means ssh-keygen failed.
        std::istringstream words(r->out);
        std::string bits, fp;
        words >> bits >> fp;
        return fp;
    }

private:
    TestKeys() {
        const std::string askpass = dir_.path() + "/askpass.sh";
        // The script prints the passphrase from its environment, so the file itself does not
        // contain it.
        std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$ZIL_TEST_PASSPHRASE\"\n";
        ::chmod(askpass.c_str(), 0700);
        struct KeyKind {
            const char* name;
            const char* type;
            const char* bits;
            bool pem;
            bool encrypted;
            const char* libsshType;
        };
        const KeyKind keyKinds[] = {
            {"rsa_openssh", "rsa", "2048", false, false, "ssh-rsa"},
            {"rsa_openssh_enc", "rsa", "2048", false, true, "ssh-rsa"},
            {"rsa_pem", "rsa", "2048", true, false, "ssh-rsa"},
            {"rsa_pem_enc", "rsa", "2048", true, true, "ssh-rsa"},
            {"ed25519", "ed25519", "256", false, false, "ssh-ed25519"},
            {"ecdsa", "ecdsa", "256", false, false, "ecdsa-sha2-nistp256"},
        };
        for (const auto& s : keyKinds) {
            std::string path = dir_.path() + "/" + s.name;
            ProcessOptions opts{.argv = {"ssh-keygen", "-q", "-t", s.type, "-b", s.bits, "-C", s.name, "-f", path}};
            if (s.pem) {
                opts.argv.insert(opts.argv.end(), {"-m", "PEM"});
            }
            if (s.encrypted) {
                // "force" makes ssh-keygen call the askpass program even when a terminal is
                // attached. It asks for a new passphrase twice, and the script gives the same
                // answer both times.
                opts.extraEnv = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=:0",
                                 "ZIL_TEST_PASSPHRASE=" + kKeyPassphrase};
            } else {
                // An explicit empty passphrase stops ssh-keygen from prompting, which would stall
                // the run until the timeout.
                opts.argv.insert(opts.argv.end(), {"-N", ""});
            }
            auto r = RunProcess(Context::Background().WithTimeout(std::chrono::seconds(60)), opts);
            if (!r || r->exitCode != 0) {
                error_ = std::string("ssh-keygen failed for ") + s.name + ": " + (r ? r->err : r.error().text());
                return;
            }
            // The string_view makes this compare characters; two plain char pointers would compare
            // addresses.
            keys_[s.name] = TestKey{path, s.libsshType, s.encrypted, std::string_view(s.type) == "rsa"};
        }
    }

    config::testing::TempDir dir_;
    std::map<std::string, TestKey> keys_;
    std::string error_;
};

}  // namespace zil::secureauth::testing
