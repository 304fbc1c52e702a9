/*
 * Lets the user choose, move and inspect the place where credentials are kept, and runs the guided
 * first-time set-up. Storage set-up picks between the system keychain and a file encrypted with an
 * SSH key, depending on whether a keyring answers and whether the shell came in over SSH;
 * migration goes one way, into the keychain, and status only reports. performAuthSetup chains
 * storage, login, Git and doctor in that order and stops at the first error. It is reached both
 * from the "setup" command and from runGuidedSetup, which supplies fixed defaults.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cli/args.hpp"
#include "cli/auth_group.hpp"
#include "cli/groups.hpp"
#include "cli/resource_common.hpp"
#include "config/auth_file.hpp"
#include "config/auth_store.hpp"
#include "config/config.hpp"
#include "config/normalize_host.hpp"
#include "errors/zil_error.hpp"
#include "secureauth/keyring.hpp"
#include "util/format.hpp"
#include "util/prompt.hpp"

namespace zil::cli {
namespace {

// An identifier not listed here is returned as it is, so the output still names a storage type
// that has no label yet.
std::string storageLabel(const std::string& storage) {
    if (storage == "keyring") {
        return "System Keychain";
    }
    if (storage == "ssh-key") {
        return "SSH Key Encrypted";
    }
    if (storage == "plaintext") {
        return "Plaintext YAML";
    }
    return storage;
}

// Unset, empty and blank all count as absent: a variable holding two spaces gives false.
bool nonBlankEnv(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && !config::trimSpace(v).empty();
}

// A keyring reached from an SSH shell may raise its unlock prompt on the desktop instead.
bool inSSHSession() {
    // One of the three variables is enough.
    return nonBlankEnv("SSH_CONNECTION") || nonBlankEnv("SSH_CLIENT") || nonBlankEnv("SSH_TTY");
}

// stat follows symbolic links, so a dangling link counts as missing; a directory at the path
// counts as present, and a path that cannot be examined counts as missing.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Asks which SSH private key encrypts the store; "~/" is the home directory.
Result<std::string> askForPrivateKeyPath() {
    InputOptions q;
    q.message = "Which SSH private key should be used for encrypted storage?";
    q.defaultValue = "~/.ssh/id_rsa";
    q.validate = RequiredValidator();
    auto answer = PromptInput(q);
    if (!answer) {
        return Wrapf("prompt cancelled: %w", answer.error());
    }
    // Trimmed before the test for "~/", so that a leading blank does not prevent the expansion.
    std::string path(config::trimSpace(*answer));
    // Only the "~/" form is expanded. A bare "~" or a form such as "~name/key" is passed on as
    // typed.
    if (path.starts_with("~/")) {
        // Without this check an empty HOME would turn "~/.ssh/id_rsa" into "/.ssh/id_rsa", a path
        // at the file system root.
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') {
            return NewError("cannot determine the home directory");
        }
        // substr(1) drops the tilde and keeps the slash: with HOME=/home/user, "~/.ssh/id_rsa"
        // becomes "/home/user/.ssh/id_rsa".
        path = std::string(home) + path.substr(1);
    }
    return path;
}

// Has three ways in and two ways to finish. A local shell with a keyring is offered the keychain
// and is done if that is accepted; declining it, working over SSH, or having no keyring and not
// wanting to install one all lead on to the SSH key part.
Error performStorageSetup(Command& cmd, const AuthGroupFlags& group) {
    auto& out = cmd.out();
    // Only informative: when detection fails the line is left out and the set-up continues.
    if (auto current = config::DetectActiveStorageType()) {
        out << "Current storage: " << storageLabel(*current) << "\n\n";
    }
    const bool keyring = secureauth::KeyringAvailable();
    const bool ssh = inSSHSession();
    if (!keyring) {
        // Flushed before the prompt, as in the other places here that ask, so that the explanation
        // is on the screen when the question appears.
        out << secureauth::LinuxKeyringInstallGuide() << "\n\n" << std::flush;
        auto install = PromptConfirm("Install a Linux system keyring first and retry setup? (Recommended)", true);
        if (!install) {
            return Wrapf("prompt cancelled: %w", install.error());
        }
        // Agreeing to install is returned as an error although the user did nothing wrong: nothing
        // has been set up yet, and the guided set-up must not move on to the login step.
        if (*install) {
            return NewError("install a supported Linux keyring, then rerun `zil auth storage setup`");
        }
    } else if (!ssh) {
        out << "System keychain is available for secure storage.\n\n" << std::flush;
        auto use = PromptConfirm("Use system keychain for credential storage? (Recommended)", true);
        if (!use) {
            return Wrapf("prompt cancelled: %w", use.error());
        }
        // A no falls out of this branch to the SSH key part below instead of ending the command.
        if (*use) {
            if (Error e = config::SetupKeyringStorage()) {
                return errors::WrapError(e, "keyring setup");
            }
            out << "\n✓ System keychain storage has been configured\n"
                << "  Existing credentials were carried into the system keychain when present.\n"
                << "  New credentials will now be stored securely in the system keychain.\n";
            if (group.isVerbose()) {
                out << "\n  Platform-specific storage:\n    Linux: Secret Service (GNOME Keyring/KWallet)\n";
            }
            return {};
        }
    } else {
        out << "System keychain access is being skipped for this SSH shell.\n"
            << "Using it here can trigger a desktop prompt on the host session instead of this terminal.\n\n";
    }
    out << "\nSetting up SSH key-based encryption...\n" << std::flush;
    // The old storage is still untouched here, so a cancelled prompt or a missing home directory
    // leaves things as they were.
    auto keyPath = askForPrivateKeyPath();
    if (!keyPath) {
        return keyPath.error();
    }
    if (Error e = config::SetupSecureAuthStorage(*keyPath)) {
        return errors::WrapError(e, "storage setup");
    }
    auto filePath = config::SSHKeyStoragePath();
    if (!filePath) {
        return errors::WrapError(filePath.error(), "storage setup");
    }
    out << "\n✓ Encrypted zil auth storage has been configured\n"
        << "  Existing credentials were carried into SSH-encrypted storage when present.\n"
        << "  New credentials will now be stored in SSH-encrypted storage.\n";
    if (group.isVerbose()) {
        out << "  Storage: " << *filePath << "\n  Key: " << *keyPath << "\n\n";
    }
    // This point is reached over SSH as well as from a local shell, and the advice differs: the
    // first has to change sessions to get the keychain, the second can simply run the set-up
    // again.
    if (ssh) {
        out << "  Note: Run this setup from the local desktop session if you want to use the system keychain later.\n"
            << "  From this SSH shell, zil will keep using SSH key-based encrypted storage.\n";
    } else {
        out << "  Note: System keychain is recommended for better security.\n"
            << "  Run 'zil auth storage setup' again to switch storage and carry credentials forward.\n";
    }
    return {};
}

// Checks the target before the source: a keyring must answer and the shell must be local before
// stored credentials are looked for. The calls that set up the keychain come after the
// confirmation.
Error performStorageMigrate(Command& cmd) {
    auto& out = cmd.out();
    if (!secureauth::KeyringAvailable()) {
        return NewError(secureauth::LinuxKeyringRetryMessage("zil auth storage migrate"));
    }
    if (inSSHSession()) {
        return NewError(
            "system keychain migration is not supported from this SSH shell on Linux; run `zil auth storage "
            "migrate` from the local desktop session instead");
    }
    auto source = config::DetectKeyringMigrationSource();
    if (!source) {
        return errors::WrapError(source.error(), "detect migration source");
    }
    // Nothing to migrate is an error, while credentials already in the keychain are a success, so
    // running the command a second time does no harm to a script.
    if (!source->Found) {
        return NewError("no stored credentials found to migrate");
    }
    if (source->StorageType == config::kStorageKeyring) {
        out << "Credentials are already stored in the system keychain.\n";
        return {};
    }
    // Filled for the plaintext store only. Loading it ahead of the question means that an
    // unreadable file fails before the user is asked to agree.
    std::optional<config::AuthConfig> loaded;
    if (source->StorageType == config::kStoragePlaintext) {
        auto store = config::LoadAuthWithoutKeyring();
        if (!store) {
            return errors::WrapError(store.error(), "load auth");
        }
        loaded = std::move(*store);
    }
    out << "Current storage: " << storageLabel(source->StorageType) << "\n"
        << "Target storage: System Keychain\n\n"
        << std::flush;
    auto go = PromptConfirm("Migrate credentials to system keychain?", true);
    if (!go) {
        return Wrapf("prompt cancelled: %w", go.error());
    }
    if (!*go) {
        out << "Migration cancelled.\n";
        return {};
    }
    // The SSH variant takes no credentials from here; the other one receives those loaded above,
    // or null when the source was neither SSH nor plaintext. The pointer refers to the local
    // loaded, which outlives the call.
    Error err = source->StorageType == config::kStorageSSHKey
                    ? config::SetupKeyringStorageFromSSH()
                    : config::SetupKeyringStorageFromAuth(loaded ? &*loaded : nullptr);
    if (err) {
        return errors::WrapError(err, "migration");
    }
    out << "\n✓ Migrated credentials from " << storageLabel(source->StorageType) << " to system keychain\n"
        << "  Your credentials are now stored securely using OS-native encryption.\n";
    return {};
}

// Reports and changes nothing. The keychain lines are printed before the active storage is
// detected, so they are visible even when that detection returns an error.
Error performStorageStatus(Command& cmd) {
    auto& out = cmd.out();
    const bool available = secureauth::KeyringAvailable();
    out << "Storage Status:\n\n" << Sprintf("  System Keychain Available: %t\n", available);
    // Asking whether the keychain holds data makes sense only once a keyring has answered.
    if (available) {
        out << Sprintf("  Keychain Has Data: %t\n", secureauth::KeyringExists());
    }
    auto active = config::DetectActiveStorageType();
    if (!active) {
        return errors::WrapError(active.error(), "detect storage");
    }
    out << "  Active Storage: " << storageLabel(*active) << "\n";
    // Files are listed whether or not they are the active storage. With the keychain active and an
    // old YAML file still on disk, both show up, which reveals the leftover.
    if (auto legacy = config::LegacyAuthPath(); legacy && fileExists(*legacy)) {
        out << "  Legacy YAML Found: " << *legacy << "\n";
    }
    if (auto enc = config::SSHKeyStoragePath(); enc && fileExists(*enc)) {
        out << "  SSH-Encrypted Storage: " << *enc << "\n";
    }
    out << "\nRecommendations:\n";
    // A storage type outside these three gets the heading without any advice below it.
    if (*active == config::kStoragePlaintext) {
        out << "  ⚠ Plaintext storage detected. Run 'zil auth storage setup' for stronger storage.\n";
    } else if (*active == config::kStorageSSHKey) {
        out << "  • SSH key storage is secure but requires key access.\n"
            << "  • Run 'zil auth storage setup' from a local desktop session to switch to system keychain.\n";
    } else if (*active == config::kStorageKeyring) {
        out << "  ✓ Using recommended secure storage (system keychain).\n";
    }
    return {};
}

}  // namespace

// The order matters: the storage is chosen before the login so that the new account goes into it,
// and the doctor runs last to check the result. There is no rollback; each step's error is wrapped
// with the step's name, which shows where to resume.
Error performAuthSetup(Command& cmd, const AuthGroupFlags& group, const std::string& provider,
                       const std::string& store) {
    auto& out = cmd.out();
    out << "ZIL authentication setup\n";
    out << "\nStep 1/4: Configure credential storage\n";
    if (Error e = performStorageSetup(cmd, group)) {
        return errors::WrapError(e, "auth setup storage");
    }
    out << "\nStep 2/4: Add an account\n";
    if (Error e = runLoginStep(cmd, group)) {
        return errors::WrapError(e, "auth setup login");
    }
    out << "\nStep 3/4: Configure Git HTTPS authentication\n";
    if (Error e = performSetupGit(cmd, group, provider, store)) {
        return errors::WrapError(e, "auth setup git");
    }
    out << "\nStep 4/4: Verify authentication\n";
    if (Error e = performDoctor(cmd)) {
        return errors::WrapError(e, "auth setup doctor");
    }
    out << "\n✓ Authentication setup complete\n";
    return {};
}

std::unique_ptr<Command> newStorageCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    auto storage = newGroupCommand("storage", "Manage zil's encrypted auth storage",
                                   "Choose where zil keeps credentials: the system keychain, a file encrypted with "
                                   "your SSH key, or the plaintext file.");
    auto setup = std::make_unique<Command>();
    setup->use = "setup";
    setup->shortHelp = "Set up or change auth storage and carry credentials forward";
    setup->longHelp = longHelpText(
        "Move the stored credentials into the system keychain (offered when a keyring answers and this is\n"
        "not an SSH session) or into a file encrypted with an RSA SSH key. The old store is removed only\n"
        "after the new one has been written and read back.",
        {}, {"zil auth storage status"});
    // Writes to the group's shared field, which isVerbose() reads; the group captured by run below
    // keeps that field alive.
    setup->flags().addBool(&group->verbose, "verbose", 'v', false, "verbose output");
    setup->args = NoArgs();
    setup->run = [group](Command& cmd, const Args&) { return performStorageSetup(cmd, *group); };
    // add takes ownership and leaves setup null, so the command must be fully configured before
    // this line. The same holds for migrate and status.
    storage->add(std::move(setup));

    auto migrate = std::make_unique<Command>();
    migrate->use = "migrate";
    migrate->shortHelp = "Advanced: move existing credentials to the system keychain";
    migrate->hidden = true;
    migrate->args = NoArgs();
    migrate->run = [](Command& cmd, const Args&) { return performStorageMigrate(cmd); };
    storage->add(std::move(migrate));

    auto status = std::make_unique<Command>();
    status->use = "status";
    status->shortHelp = "Show current storage type and location";
    status->args = NoArgs();
    status->run = [](Command& cmd, const Args&) { return performStorageStatus(cmd); };
    storage->add(std::move(status));
    return storage;
}

std::unique_ptr<Command> newAuthSetupCommand(const std::shared_ptr<AuthGroupFlags>& group) {
    struct Opts {
        std::string provider;
        std::string store;
    };
    // Shared between the flags, which write into it while the command line is parsed, and run,
    // which reads it afterwards.
    auto o = std::make_shared<Opts>();
    auto c = std::make_unique<Command>();
    c->use = "setup";
    c->shortHelp = "Run guided first-time authentication setup";
    c->longHelp = longHelpText(
        "Walk through the first-time set-up: choose the credential storage, add an account, configure Git's\n"
        "HTTPS authentication and check the result with the doctor. Steps already done stay done when a\n"
        "later one fails.",
        {}, {"zil auth storage setup", "zil auth login", "zil auth setup-git", "zil auth doctor"});
    // The default is the same provider that runGuidedSetup passes; keep the two in step so that
    // both entries configure Git alike.
    c->flags().addString(&o->provider, "credential-provider", 0, "zil",
                         "credential provider to configure for Git HTTPS auth (zil or gcm)");
    c->flags().addString(&o->store, "credential-store", 0, "",
                         "credential store to configure for Git Credential Manager (e.g. cache or gpg)");
    c->args = NoArgs();
    c->run = [group, o](Command& cmd, const Args&) { return performAuthSetup(cmd, *group, o->provider, o->store); };
    return c;
}

// A group on the stack is enough, because performAuthSetup has finished with it on return. Its
// user is empty and its verbose flag off, so verbosity then depends on the global option.
Error runGuidedSetup(Command& root) {
    AuthGroupFlags group;
    return performAuthSetup(root, group, "zil", "");
}

}  // namespace zil::cli
