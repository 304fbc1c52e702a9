/*
 * Builds the application object and settles which forge, host and repository a command works on.
 * newApp sets up logging, profiling, configuration, credentials and output in that order, then
 * hands them to App together with its dependencies, replaceable functions that withDefaults fills
 * in when unset. DetectPlatform combines flags, repository pins, git remotes and stored settings
 * into owner_, repo_, host_ and platform_, and goes on to connectPlatform once host and platform
 * are both known. Connect and Reconnect reuse those fields, and a set adapter_ makes
 * DetectPlatform and Connect return at once.
 */
#include "app/app.hpp"

#include <iostream>
#include <mutex>

#include "adapter/factory.hpp"
#include "config/auth_store.hpp"
#include "config/normalize_host.hpp"
#include "config/platform_routing.hpp"
#include "config/validate.hpp"
#include "detect/platform_detection.hpp"
#include "flags/global_options.hpp"
#include "gitcred/fill.hpp"
#include "logger/configure.hpp"
#include "logger/logger.hpp"
#include "models/forge.hpp"
#include "output/color.hpp"
#include "util/color.hpp"
#include "util/format.hpp"
#include "util/http.hpp"
#include "util/masked_input.hpp"
#include "util/profiling.hpp"
#include "util/terminal.hpp"

namespace zil::app {

namespace {

// The first bounds the listing of git remotes, the second the probe of a host whose platform the
// stored settings do not tell. DetectPlatform hands them to parseRemotes and detectPlatform.
constexpr Duration kRemoteListTimeout = std::chrono::seconds(10);
constexpr Duration kRemoteProbeTimeout = std::chrono::seconds(5);

// A numbered choice on standard error, answered on standard input.
Result<std::string> defaultSelectOption(std::string_view message, const std::vector<std::string>& options) {
    // Checked before anything is printed, so a script with piped input gets an error instead of a
    // menu that nobody answers.
    if (!IsTerminal(0)) {
        return NewError("prompt requires an interactive terminal");
    }
    if (options.empty()) {
        return NewError("no options to choose from");
    }
    std::cerr << message << "\n";
    for (size_t i = 0; i < options.size(); ++i) {
        std::cerr << "  " << (i + 1) << ") " << options[i] << "\n";
    }
    // Bounded: a few wrong answers end the prompt instead of looping forever.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::cerr << "Choose [1-" << options.size() << "]: " << std::flush;
        std::string line;
        if (!std::getline(std::cin, line)) {
            // End of input has its own error type, so a caller can tell it from five wrong
            // answers.
            return MakeError<EndOfInputError>();
        }
        // A number in range is a position counted from 1, so 2 returns options[1]. std::stol
        // throws on plain text and on a number too large for long; both go on to the comparison
        // with the options' own text, and so does a number out of range.
        try {
            size_t pos = 0;
            long n = std::stol(line, &pos);
            if (n >= 1 && static_cast<size_t>(n) <= options.size()) {
                return options[static_cast<size_t>(n - 1)];
            }
        } catch (const std::exception&) {
            // not a number: ask again
        }
        for (const auto& o : options) {
            if (o == line) {
                return o;
            }
        }
    }
    return NewError("no valid choice made");
}

// A platform answer that names a kind; "unknown" counts as no answer.
bool knownPlatform(std::string_view kind) {
    return !kind.empty() && kind != config::kPlatformUnknown;
}

// Platform detection asks for the remote listing twice (the current repository, then every
// remote); one successful git run answers both within one application context.
config::DiscoveryDeps sharedRemoteListing() {
    // Holds one answer with the arguments, environment and directory that produced it. A call that
    // differs in one of them runs its own process and, on success, replaces the entry.
    struct Listing {
        std::mutex mu;
        std::vector<std::string> argv, env;
        std::string dir;
        std::optional<ProcessResult> result;
    };
    auto listing = std::make_shared<Listing>();
    config::DiscoveryDeps deps;
    // The captured pointer keeps the entry alive as long as a copy of this function exists, and
    // makes the copies share it.
    deps.run = [listing](const Context& ctx, const ProcessOptions& opts) -> Result<ProcessResult> {
        // Held while the process runs, so a second caller waits and then finds the stored answer
        // instead of starting git again.
        std::lock_guard lock(listing->mu);
        if (listing->result && listing->argv == opts.argv && listing->env == opts.extraEnv &&
            listing->dir == opts.dir) {
            return *listing->result;
        }
        auto res = RunProcess(ctx, opts);
        // A failed run is not stored, so the next caller tries again rather than inheriting the
        // failure.
        if (res && res->exitCode == 0) {
            listing->argv = opts.argv;
            listing->env = opts.extraEnv;
            listing->dir = opts.dir;
            listing->result = *res;
        }
        return res;
    };
    return deps;
}

// The refusal of a --remote name that no remote of the working copy has.
Error noSuchRemote(std::string_view name) {
    std::string text = Sprintf("no git remote named %q", name);
    if (name.find('/') != std::string_view::npos) {
        text += "; use --repo OWNER/REPO for a repository";
    }
    return NewError(text);
}

}  // namespace

// Splits at each slash and takes the last part as the repository. "group/sub/tool/" gives group,
// sub, tool and an empty part; the empty one is dropped, the owner becomes "group/sub" and the
// repository "tool". Whether the forge allows such an owner is not known here, so DetectPlatform
// decides that once the platform is settled.
Result<std::pair<std::string, std::string>> ParseRepoFlag(std::string_view value) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        auto slash = value.find('/', start);
        parts.push_back(value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();  // "owner/repo/" as a shell completes a directory
    }
    // "owner/" ends up here too, as dropping its empty last part leaves a single one.
    if (parts.size() < 2) {
        return Errorf("invalid --repo value %q: expected OWNER/REPO", value);
    }
    // Every segment before the last is part of the owner: GitLab's nested groups.
    std::string owner;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (Error err = config::ValidateRepoName(parts[i], "owner")) {
            return Errorf("invalid --repo value %q: %v", value, err);
        }
        owner += (i ? "/" : "") + std::string(parts[i]);
    }
    if (Error err = config::ValidateRepoName(parts.back(), "repository")) {
        return Errorf("invalid --repo value %q: %v", value, err);
    }
    return std::make_pair(std::move(owner), std::string(parts.back()));
}

// Fills only the functions left unset, so a caller can replace one and keep the rest. newApp needs
// the defaults before there is an App, and App's constructor applies them once more; the second
// pass replaces nothing, since every function is set by then.
appDeps withDefaults(appDeps d) {
    if (!d.loadConfig) {
        d.loadConfig = [] { return config::Load(); };
    }
    if (!d.loadAuth) {
        d.loadAuth = [] { return config::LoadAuth(); };
    }
    if (!d.loadAuthWithoutKeyring) {
        d.loadAuthWithoutKeyring = [] { return config::LoadAuthWithoutKeyring(); };
    }
    // detectCurrentRepository and parseRemotes both capture this one object, which is what lets
    // the second reuse the git run of the first.
    const config::DiscoveryDeps remoteListing = sharedRemoteListing();
    if (!d.detectCurrentRepository) {
        d.detectCurrentRepository = [remoteListing] { return config::DetectCurrentRepository(remoteListing); };
    }
    if (!d.parseRemotes) {
        d.parseRemotes = [remoteListing](Duration timeout) {
            return detect::ParseRemotesWithTimeout(timeout, remoteListing);
        };
    }
    if (!d.detectPlatform) {
        d.detectPlatform = [](const detect::RemoteInfo& remote, const config::Config& cfg, Duration timeout) {
            return detect::DetectPlatformWithTimeout(&cfg, timeout, remote);
        };
    }
    if (!d.detectCredentialHelper) {
        d.detectCredentialHelper = [] { return config::DetectCredentialHelper(); };
    }
    if (!d.fillGitCredential) {
        d.fillGitCredential = [](const Context& ctx, std::string_view host, std::string_view protocol,
                                 std::string_view user) { return gitcred::Fill(ctx, host, protocol, user); };
    }
    if (!d.validatePlatformCredential) {
        d.validatePlatformCredential = defaultValidatePlatformCredential;
    }
    if (!d.resolveEnvironmentToken) {
        d.resolveEnvironmentToken = resolveEnvironmentToken;
    }
    if (!d.resolvePlatformForHost) {
        d.resolvePlatformForHost = [](const config::AuthConfig* auth, const config::Config* cfg,
                                      std::string_view host) {
            config::StoredPlatformLookup lookup;
            // auth is null when the credentials could not be loaded; lookup then stays empty, and
            // the configuration and the host name are left to decide by.
            if (auth != nullptr) {
                lookup = [auth](const std::string& h) -> std::optional<std::string> {
                    return auth->GetPlatformForHost(h);
                };
            }
            return config::ResolvePlatformForHostDeterministic(lookup, cfg, host);
        };
    }
    if (!d.resolveAPIBaseURL) {
        d.resolveAPIBaseURL = config::ResolveAPIBaseURL;
    }
    if (!d.normalizeHost) {
        d.normalizeHost = config::NormalizeHost;
    }
    if (!d.newRegistry) {
        d.newRegistry = adapter::NewRegistry;
    }
    if (!d.newPrinter) {
        d.newPrinter = output::NewPrinter;
    }
    if (!d.lookupBuiltinPin) {
        d.lookupBuiltinPin = [](std::string_view key) { return config::LookupBuiltinRepoPin(key); };
    }
    if (!d.selectOption) {
        d.selectOption = defaultSelectOption;
    }
    return d;
}

App::App(Context ctx, config::Config cfg, std::shared_ptr<config::AuthConfig> auth,
         std::shared_ptr<output::Printer> printer, appDeps deps)
    : cfg_(std::move(cfg)),
      auth_(std::move(auth)),
      printer_(std::move(printer)),
      ctx_(std::move(ctx)),
      deps_(withDefaults(std::move(deps))) {
    // Made in the body because it needs deps_ after withDefaults has filled in newRegistry.
    registry_ = deps_.newRegistry();
}

// A failure in logging, profiling or configuration ends the start. Unreadable credentials only
// leave a warning and a null auth_, so code that uses auth_ must allow for null. When cfg is given
// it is copied and loadConfig is not called.
Result<std::unique_ptr<App>> newApp(const Context& ctx, const config::Config* cfg, bool forTUI, appDeps deps) {
    deps = withDefaults(std::move(deps));
    const auto& opts = flags::Global();

    // Comes first so that the messages below already follow the log flags. It sees opts.output
    // before the configured default is applied further down.
    if (auto err = logger::ConfigureFromOptions({.logLevel = opts.logLevel,
                                                 .logFile = opts.logFile,
                                                 .logFormat = opts.logFormat,
                                                 .output = opts.output,
                                                 .verbose = opts.verbose,
                                                 .quiet = opts.quiet})) {
        return err;
    }
    logger::Info("Application initializing", "log_level", logger::LevelName(logger::Default().level()));

    if (opts.profileCPU || opts.profileMem || opts.profileBlock || opts.profileTrace) {
        if (auto err = StartProfiling(opts.profileCPU, opts.profileMem, opts.profileBlock, opts.profileTrace)) {
            return Wrapf("failed to start profiling: %w", err);
        }
    }

    config::Config loaded;
    if (cfg != nullptr) {
        loaded = *cfg;
    } else {
        auto res = deps.loadConfig();
        if (!res) {
            return Wrapf("failed to load config: %w", res.error());
        }
        loaded = std::move(*res);
    }
    logger::Info("Configuration loaded");

    std::shared_ptr<config::AuthConfig> auth;
    auto authRes = forTUI ? deps.loadAuthWithoutKeyring() : deps.loadAuth();
    if (!authRes) {
        // Not fatal: the first connection attempt loads the store again.
        logger::Warn("Auth configuration not available or invalid", "error", authRes.error());
    } else {
        auth = std::make_shared<config::AuthConfig>(std::move(*authRes));
        logger::Info("Auth configuration loaded");
    }

    // The configured default format stands whenever -o/--output is not on the command line.
    if (!opts.outputSet && !config::trimSpace(loaded.Defaults.Output).empty()) {
        flags::Global().output = loaded.Defaults.Output;
    }
    // Read only now: opts refers to the global options, so it shows the configured default that
    // may just have been written there. colorOpts is built after that step for the same reason.
    std::string format = opts.output;
    // `color: never` in the configuration turns colour off everywhere; the closing lines on
    // standard error follow that stream's own decision.
    const bool colorAllowed = loaded.Defaults.Color != "never";
    const ColorOptions colorOpts{.noColor = opts.noColor, .output = opts.output};
    if (!colorAllowed || !ShouldUseColorOnStderr(colorOpts)) {
        output::SetColorEnabled(false);
    }
    std::shared_ptr<output::Printer> printer =
        deps.newPrinter(format, std::cout, colorAllowed && ShouldUseColor(colorOpts));

    // deps is moved away here, so the printer had to be made beforehand with deps.newPrinter.
    auto app = std::make_unique<App>(ctx, std::move(loaded), std::move(auth), std::move(printer), std::move(deps));
    logger::Info("Application initialized");
    return app;
}

Result<std::unique_ptr<App>> NewForCLI(const Context& ctx, const config::Config* cfg) {
    http::PreloadNetwork();  // every forge command talks to its forge
    return newApp(ctx, cfg, false, {});
}

Result<std::unique_ptr<App>> NewForTUI(const Context& ctx, const config::Config* cfg) {
    http::PreloadNetwork();
    return newApp(ctx, cfg, true, {});
}

void App::SetOwnerRepo(std::string owner, std::string repo) {
    owner_ = std::move(owner);
    repo_ = std::move(repo);
}

void App::SetHost(std::string host) {
    host_ = std::move(host);
}

void App::SetPlatform(models::PlatformType platform) {
    platform_ = std::move(platform);
}

// Registers under the current host_, so SetHost has to come first. A null adapter only clears
// adapter_ and leaves the registry as it was.
void App::SetAdapter(std::shared_ptr<service::Platform> adapter) {
    adapter_ = std::move(adapter);
    if (adapter_) {
        registry_.Register(host_, adapter_);
        registry_.SetDefault(host_);
    }
}

std::string App::resolveConfiguredPlatform(std::string_view host) const {
    if (host.empty()) {
        return {};
    }
    return deps_.resolvePlatformForHost(auth_.get(), &cfg_, host);
}

// Picks the host for --repo when no remote can tell it. No login gives GitHub, one login gives its
// host, and several give "", since choosing among them would be a guess; DetectPlatform then
// resolves nothing from the flag.
std::string App::defaultHostForRepoFlag() const {
    if (auth_ == nullptr) {
        return std::string(config::kGitHubHost);
    }
    auto hosts = authenticatedHosts(*auth_);
    if (hosts.empty()) {
        return std::string(config::kGitHubHost);
    }
    return hosts.size() == 1 ? hosts.front() : std::string();
}

// Success does not mean that there is a connection: when host or platform stays unknown, no error
// is returned and adapter_ stays empty, so callers have to check.
Error App::DetectPlatform() {
    if (adapter_) {
        return {};
    }
    const auto& opts = flags::Global();
    logger::Debug("Starting platform detection");

    std::optional<std::pair<std::string, std::string>> repoFlag;
    // repoSet catches an explicitly empty --repo, which then fails in ParseRepoFlag instead of
    // being ignored. Parsing comes before git is asked, so a malformed value fails at once.
    if (opts.repoSet || !opts.repo.empty()) {
        auto parsed = ParseRepoFlag(opts.repo);
        if (!parsed) {
            return parsed.error();
        }
        repoFlag = std::move(*parsed);
    }

    logger::Debug("Detecting current repository");
    // A failure is only logged: outside a working copy, --repo, --host or --platform can still be
    // enough.
    auto current = deps_.detectCurrentRepository();
    if (!current) {
        logger::Debug("Failed to detect current repository", "error", current.error());
    } else {
        std::string owner = current->Owner;
        detectedRepo_ = current->Owner + "/" + current->Repo;
        detectedAuthType_ = current->AuthType;
        logger::Debug("Detected repository", "owner", current->Owner, "repo", current->Repo, "auth_type",
                      current->AuthType);
        // The pin is looked up by the detected "owner/repo". Its host gives way to --host, and its
        // user takes the place of the detected owner.
        if (auto pin = deps_.lookupBuiltinPin(detectedRepo_)) {
            if (!pin->Host.empty() && opts.host.empty()) {
                host_ = std::string(pin->Host);
            }
            if (!pin->User.empty()) {
                owner = std::string(pin->User);
            }
        }
        // Owner and repository set beforehand are kept at this point, but a listed remote or
        // --repo overwrites them below; they last only when there is neither.
        if (owner_.empty()) {
            owner_ = owner;
        }
        if (repo_.empty()) {
            repo_ = current->Repo;
        }
    }

    logger::Debug("Parsing git remotes");
    std::vector<detect::RemoteInfo> remotes;
    // A failed listing is treated like a working copy without remotes.
    if (auto res = deps_.parseRemotes(kRemoteListTimeout)) {
        remotes = std::move(*res);
    } else {
        logger::Warn("Failed to parse git remotes", "error", res.error());
    }
    logger::Debug("Found remotes", "count", remotes.size());

    if (!remotes.empty()) {
        // Say the remotes are origin and upstream and the configured default is fork. With
        // --remote upstream, upstream is chosen; without the flag, fork is looked for and not
        // found, and the first listed remote is taken whatever its name.
        std::string preferred = !opts.remote.empty()            ? opts.remote
                                : !cfg_.Defaults.Remote.empty() ? cfg_.Defaults.Remote
                                                                : std::string("origin");
        logger::Debug("Selecting remote for platform detection", "remote_flag", preferred);
        // Points into remotes, so the vector must not change while chosen is in use.
        const detect::RemoteInfo* chosen = nullptr;
        for (const auto& r : remotes) {
            if (r.Name == preferred) {
                chosen = &r;
                logger::Debug("Selected remote", "name", r.Name, "host", r.Host, "owner", r.Owner, "repo", r.Repo);
                break;
            }
        }
        if (chosen == nullptr) {
            // A remote the user named must exist: acting on another one would act on the wrong
            // repository. Only the configured default and "origin" fall back.
            if (!opts.remote.empty()) {
                return noSuchRemote(opts.remote);
            }
            chosen = &remotes.front();
            logger::Debug("Using first remote as fallback", "name", chosen->Name, "host", chosen->Host);
        }

        // --repo changes only which repository is meant; the chosen remote still serves to find
        // host and platform.
        if (repoFlag) {
            owner_ = repoFlag->first;
            repo_ = repoFlag->second;
            detectedRepo_ = owner_ + "/" + repo_;
        } else {
            owner_ = chosen->Owner;
            repo_ = chosen->Repo;
            detectedRepo_ = owner_ + "/" + repo_;
        }

        // --platform is taken as given, without a lookup. --host alone has to be matched to a
        // platform through the stored settings, and without a match platform_ stays as it was.
        if (!opts.platform.empty()) {
            platform_ = opts.platform;
            logger::Debug("Using platform from flag", "platform", platform_);
            host_ = !opts.host.empty() ? deps_.normalizeHost(opts.host) : chosen->Host;
        } else if (!opts.host.empty()) {
            host_ = deps_.normalizeHost(opts.host);
            logger::Debug("Using host from flag", "host", host_);
            auto resolved = resolveConfiguredPlatform(host_);
            if (knownPlatform(resolved)) {
                platform_ = resolved;
                logger::Debug("Using resolved platform for host", "platform", platform_, "host", host_);
            }
        }

        // A platform already set, by a flag, SetPlatform or an earlier run, skips this detection.
        if (platform_.empty()) {
            logger::Debug("Detecting platform from remote", "host", chosen->Host);
            platform_ = deps_.resolvePlatformForHost(auth_.get(), &cfg_, chosen->Host);
            // The stored settings are asked first, and the probe runs only when they have no
            // answer.
            if (platform_ == config::kPlatformUnknown) {
                platform_ = deps_.detectPlatform(*chosen, cfg_, kRemoteProbeTimeout);
            }
            // A host from a pin, --host or SetHost is kept; the remote's host only fills a gap.
            if (host_.empty()) {
                host_ = chosen->Host;
            }
            logger::Debug("Detected platform", "platform", platform_, "host", host_);
        }
    } else {
        logger::Debug("No git remotes available, using flags or auth config");
        // Without remotes a named one cannot exist, so this fails as above rather than ignoring
        // the flag.
        if (!opts.remote.empty()) {
            return noSuchRemote(opts.remote);
        }
        std::string hostChoice = opts.host;
        if (repoFlag) {
            owner_ = repoFlag->first;
            repo_ = repoFlag->second;
            detectedRepo_ = owner_ + "/" + repo_;
            // --host or --platform already says where to go, so the logins are consulted only when
            // both are missing.
            if (hostChoice.empty() && opts.platform.empty()) {
                hostChoice = defaultHostForRepoFlag();
                logger::Debug("Using host for --repo outside a working copy", "host", hostChoice);
            }
        }
        if (!hostChoice.empty() || !opts.platform.empty()) {
            std::string normalized = deps_.normalizeHost(hostChoice);
            std::string kind = opts.platform;
            if (kind.empty() && !hostChoice.empty()) {
                logger::Debug("Looking up resolved platform for host", "host", normalized);
                auto resolved = resolveConfiguredPlatform(normalized);
                if (knownPlatform(resolved)) {
                    kind = resolved;
                    logger::Debug("Found resolved platform for host", "platform", kind);
                }
            }
            logger::Debug("Resolving explicit platform", "host", normalized, "platform", kind);
            auto explicitRes = resolveExplicitPlatform(normalized, kind);
            if (explicitRes) {
                host_ = explicitRes->first;
                platform_ = explicitRes->second;
                logger::Debug("Resolved platform successfully", "host", host_, "platform", platform_);
            } else if (!hostChoice.empty()) {
                // The host is kept although its platform is unknown, so a later SetPlatform is all
                // that Connect still needs.
                host_ = normalized;
                logger::Debug("Using host without platform", "host", host_, "error", explicitRes.error());
            }
        }
    }

    // Only GitLab nests groups: elsewhere a --repo of more than two segments names nothing.
    if (repoFlag && repoFlag->first.find('/') != std::string::npos && platform_ != models::PlatformGitLab) {
        host_.clear();
        platform_.clear();
        owner_.clear();
        repo_.clear();
        detectedRepo_.clear();
        return Errorf("invalid --repo value %q: expected OWNER/REPO", opts.repo);
    }

    if (!host_.empty() && !platform_.empty()) {
        logger::Debug("Connecting to platform", "host", host_, "platform", platform_, "account", opts.account);
        return connectPlatform(opts.account);
    }
    logger::Debug("Could not detect host and platform automatically");
    return {};
}

// Completes a detection that stopped short. Fields already set win over the flags, which only fill
// the empty ones. The stored settings are not searched for a platform at this point, so a host
// without one is an error.
Error App::Connect() {
    if (adapter_) {
        return {};
    }
    const auto& opts = flags::Global();
    if (host_.empty()) {
        host_ = deps_.normalizeHost(opts.host);
    }
    if (platform_.empty()) {
        platform_ = opts.platform;
    }
    if (host_.empty() || platform_.empty()) {
        return NewError("host and platform are required to connect");
    }
    return connectPlatform(opts.account);
}

// The new store replaces auth_ only once it has loaded; on failure the old one and the adapter
// stay in use. On success the adapter is dropped, as it was set up before the reload, and a new
// connection has to follow. host_ and platform_ are kept for that.
Error App::ReloadAuthWithoutKeyring() {
    auto loaded = deps_.loadAuthWithoutKeyring();
    if (!loaded) {
        return loaded.error();
    }
    auth_ = std::make_shared<config::AuthConfig>(std::move(*loaded));
    adapter_.reset();
    return {};
}

// Unlike Connect, this drops an existing adapter and does not check host_ and platform_, so both
// have to be set already. The old adapter is gone even if connecting fails.
Error App::Reconnect() {
    adapter_.reset();
    return connectPlatform(flags::Global().account);
}

// Completes a pair of host and platform of which one may be missing; with neither there is nothing
// to start from, and that is an error.
Result<std::pair<std::string, std::string>> resolveExplicitPlatform(std::string_view host, std::string_view kind) {
    if (!host.empty() && kind.empty()) {
        // Neither a lookup nor a configuration is passed, so only the host itself counts.
        // DetectPlatform therefore asks the stored settings before it calls this.
        auto resolved = config::ResolvePlatformForHostDeterministic({}, nullptr, host);
        if (resolved == config::kPlatformUnknown || resolved.empty()) {
            return Errorf("platform is required for custom host %s", host);
        }
        return std::make_pair(std::string(host), resolved);
    }
    if (host.empty() && kind.empty()) {
        return NewError("host or platform is required");
    }
    if (host.empty()) {
        // A platform alone stands for its public host, so the name has to be one that FindForge
        // knows.
        const auto* forge = models::FindForge(kind);
        if (forge == nullptr) {
            return Errorf("unsupported platform: %s", kind);
        }
        return std::make_pair(std::string(forge->publicHost), std::string(kind));
    }
    // With both given, the platform name is passed on without comparing it with the known forges.
    return std::make_pair(std::string(host), std::string(kind));
}

}  // namespace zil::app
