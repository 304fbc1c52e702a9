#include "secureauth/ssh_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "secureauth/passphrase.hpp"
#include "secureauth/ssh_keys.hpp"

namespace zil::secureauth {
namespace {

using testing::kKeyPassphrase;
using testing::readText;
using testing::TestKeys;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Installs a passphrase provider for the scope of a test and records which keys it was asked for.
class ProviderScope {
public:
    explicit ProviderScope(std::string answer) {
        SetPassphraseProvider([this, answer](const std::string& path) -> Result<std::string> {
            asked.push_back(path);
            return answer;
        });
    }
    ~ProviderScope() { SetPassphraseProvider({}); }
    std::vector<std::string> asked;
};

class SSHStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestKeys::get().error().empty()) {
            GTEST_SKIP() << TestKeys::get().error();
        }
    }
    const testing::TestKey& key(const std::string& name) { return TestKeys::get().at(name); }
    config::testing::TempDir dir_;
};

TEST_F(SSHStorageTest, FingerprintsMatchSshKeygen) {
    ProviderScope provider(kKeyPassphrase);
    for (const auto& [name, k] : TestKeys::get().all()) {
        SCOPED_TRACE(name);
        auto info = InspectPrivateKey(k.path);
        ASSERT_TRUE(info) << info.error().text();
        EXPECT_EQ(info->Type, k.type);
        EXPECT_EQ(info->RSA, k.rsa);
        std::string want = TestKeys::get().sshKeygenFingerprint(k);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(info->Fingerprint, want);
    }
}

TEST_F(SSHStorageTest, EncryptedKeysAskTheProvider) {
    for (const char* name : {"rsa_openssh_enc", "rsa_pem_enc"}) {
        SCOPED_TRACE(name);
        const auto& k = key(name);
        auto none = InspectPrivateKey(k.path);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().text(), "private key " + k.path + " requires a passphrase");
        {
            ProviderScope wrong("not the passphrase");
            auto bad = InspectPrivateKey(k.path);
            ASSERT_FALSE(bad);
            EXPECT_EQ(wrong.asked, std::vector<std::string>{k.path});
            EXPECT_EQ(bad.error().text().find("not the passphrase"), std::string::npos);
        }
        {
            ProviderScope failing("");
            SetPassphraseProvider([](const std::string&) -> Result<std::string> { return NewError("prompt aborted"); });
            auto aborted = InspectPrivateKey(k.path);
            ASSERT_FALSE(aborted);
            EXPECT_EQ(aborted.error().text(), "prompt aborted");
        }
    }
    // Unencrypted keys never ask.
    ProviderScope provider(kKeyPassphrase);
    ASSERT_TRUE(InspectPrivateKey(key("rsa_openssh").path));
    EXPECT_TRUE(provider.asked.empty());
}

TEST_F(SSHStorageTest, SaveAndLoadRoundTripWithEveryRSAForm) {
    ProviderScope provider(kKeyPassphrase);
    const std::string payload = "hosts:\n  code.example:\n    token: tok-secret-payload-123\n";
    for (const char* name : {"rsa_openssh", "rsa_openssh_enc", "rsa_pem", "rsa_pem_enc"}) {
        SCOPED_TRACE(name);
        const auto& k = key(name);
        const std::string file = dir_.path() + "/" + name + "/config/auth";
        ASSERT_FALSE(Save(file, k.path, payload));
        EXPECT_EQ(modeOf(file), 0600u);
        EXPECT_EQ(modeOf(dir_.path() + "/" + name + "/config"), 0700u);

        std::string text = readText(file);
        EXPECT_EQ(text.find("tok-secret"), std::string::npos);
        EXPECT_EQ(text.find(kKeyPassphrase), std::string::npos);
        auto envelope = nlohmann::json::parse(text);
        EXPECT_EQ(envelope["version"], 1);
        EXPECT_EQ(envelope["key_path"], k.path);
        EXPECT_EQ(envelope["fingerprint"], TestKeys::get().sshKeygenFingerprint(k));
        EXPECT_EQ(envelope["nonce"].get<std::string>().size(), 16u);         // 12 bytes in Base64
        EXPECT_EQ(envelope["wrapped_key"].get<std::string>().size(), 344u);  // 256 bytes (RSA-2048) in Base64

        auto loaded = Load(file);
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(loaded->Payload.reveal(), payload);
        EXPECT_EQ(loaded->KeyPath, k.path);
        EXPECT_EQ(loaded->Fingerprint, envelope["fingerprint"]);
    }
}

TEST_F(SSHStorageTest, EverySaveIsFreshAndAlterationsFail) {
    const auto& k = key("rsa_pem");
    const std::string file = dir_.path() + "/auth";
    ASSERT_FALSE(Save(file, k.path, "payload"));
    auto first = nlohmann::json::parse(readText(file));
    ASSERT_FALSE(Save(file, k.path, "payload"));
    auto second = nlohmann::json::parse(readText(file));
    for (const char* field : {"wrapped_key", "nonce", "ciphertext"}) {
        EXPECT_NE(first[field], second[field]) << field;
    }

    struct Case {
        std::string name;
        std::function<void(nlohmann::json&)> alter;
    };
    const Case cases[] = {
        {"one ciphertext character",
         [](nlohmann::json& e) {
             std::string c = e["ciphertext"];
             c[2] = c[2] == 'A' ? 'B' : 'A';
             e["ciphertext"] = c;
         }},
        {"the wrapped key",
         [](nlohmann::json& e) {
             std::string w = e["wrapped_key"];
             w[10] = w[10] == 'A' ? 'B' : 'A';
             e["wrapped_key"] = w;
         }},
        {"the nonce", [](nlohmann::json& e) { e["nonce"] = "AAAAAAAAAAAAAAAA"; }},
        {"another RSA key", [&](nlohmann::json& e) { e["key_path"] = key("rsa_openssh").path; }},
        {"a key that is not RSA", [&](nlohmann::json& e) { e["key_path"] = key("ed25519").path; }},
        {"not Base64", [](nlohmann::json& e) { e["ciphertext"] = "%%%%"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto envelope = second;
        c.alter(envelope);
        const std::string altered = dir_.path() + "/altered";
        std::ofstream(altered) << envelope.dump();
        auto loaded = Load(altered);
        ASSERT_FALSE(loaded);
        EXPECT_FALSE(loaded.error().text().empty());
    }
}

TEST_F(SSHStorageTest, OnlyRSAKeysEncryptAndAFailedSaveKeepsTheOldFile) {
    const std::string file = dir_.path() + "/auth";
    ASSERT_FALSE(Save(file, key("rsa_openssh").path, "old payload"));
    const std::string before = readText(file);
    for (const char* name : {"ed25519", "ecdsa"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Save(file, key(name).path, "new payload").text(),
                  "unsupported private key type: only RSA keys are currently supported");
        EXPECT_EQ(readText(file), before);
    }
    EXPECT_TRUE(Save(file, dir_.path() + "/missing-key", "new payload"));
    EXPECT_EQ(readText(file), before);
    std::ofstream(dir_.path() + "/garbage-key")
        << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
    EXPECT_TRUE(Save(file, dir_.path() + "/garbage-key", "new payload"));
    EXPECT_EQ(readText(file), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "temporary files left behind";
}

TEST(SSHStoragePath, IsAuthInTheConfigDirectory) {
    EXPECT_EQ(Path("/home/u/.config/zil"), "/home/u/.config/zil/auth");
}

}  // namespace
}  // namespace zil::secureauth
