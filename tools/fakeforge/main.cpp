// fakeforge: the sandbox forge for tests and `make demo`. See README.md.

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "auth_routes.hpp"
#include "bitbucket.hpp"
#include "forge.hpp"
#include "gitea.hpp"
#include "github.hpp"
#include "gitlab.hpp"
#include "schema_check.hpp"

namespace {

constexpr const char* kUsage =
    "usage: fakeforge --kind github|gitlab|gitea|forgejo|bitbucket --cert server.pem --key server.key --fixture "
    "github.json\n"
    "                 [--port 0] [--token TOKEN=login ...] [--token-file FILE] [--log requests.jsonl]\n"
    "                 [--generate-issues N] [--generate-pulls N] [--generate-records N] [--password login=PASSWORD ...]\n"
    "                 [--git-root DIR] [--validate REDUCED.json]\n"
    "       fakeforge --kind KIND --fixture FILE --reduce-description API.json REDUCED.json\n";

// Prints the problem and the synopsis to stderr and returns 2, so main can end with "return
// usage(...)". Content that cannot be used, such as a fixture that is not JSON, ends with 1
// instead.
int usage(const std::string& problem) {
    std::cerr << "fakeforge: " << problem << "\n" << kUsage;
    return 2;
}

// "TOKEN=login" into tokens; false when malformed.
bool addToken(const std::string& entry, std::map<std::string, std::string>& tokens) {
    // The split is at the last '=', because a token may itself end in '=' padding: "abc==alice"
    // gives the token "abc=" and the login "alice".
    size_t eq = entry.rfind('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) {
        return false;
    }
    // A key given twice keeps its last value, so the order of the options matters.
    tokens[entry.substr(0, eq)] = entry.substr(eq + 1);
    return true;
}

// Writes the operations of the description at in that router serves, reduced for --validate, to
// out, with the routes no operation covers (test controls, downloads, git).
int reduceDescription(const zil::fakeforge::Router& router, const std::string& in, const std::string& out) {
    using zil::fakeforge::SchemaCheck;
    std::ifstream input(in);
    // With exceptions turned off, text that does not parse comes back as a discarded value, which
    // the next check turns into an error message.
    nlohmann::json description = nlohmann::json::parse(input, nullptr, false);
    if (!input || description.is_discarded() || !description.is_object()) {
        std::cerr << "fakeforge: cannot read the API description " << in << "\n";
        return 1;
    }
    // One flag for each route, under the route's index in router.routes(). The callback below sets
    // the flags while Reduce runs, so they can only be read after Reduce has returned.
    std::vector<bool> covered(router.routes().size());
    auto served = [&](const std::string& method, const std::string& path) {
        bool any = false;
        // The loop does not stop at the first match: several routes may match one path, and each
        // has to be marked or it would be listed as having no operation.
        for (size_t i = 0; i < router.routes().size(); ++i) {
            const auto& r = router.routes()[i];
            if (r.method == method && std::regex_match(path, r.pattern)) {
                covered[i] = true;
                any = true;
            }
        }
        return any;
    };
    nlohmann::json reduced = SchemaCheck::Reduce(description, served);
    nlohmann::json without = nlohmann::json::array();
    for (size_t i = 0; i < router.routes().size(); ++i) {
        if (!covered[i]) {
            without.push_back(router.routes()[i].method + " " + router.routes()[i].source);
        }
    }
    // Extra information for whoever reads the file; SchemaCheck::Load does not look at this key.
    reduced["routes_without_operation"] = std::move(without);
    std::ofstream output(out, std::ios::trunc);
    output << reduced.dump(0);
    // Flushing here brings a write error, such as a full disk, to light while it can still be
    // reported; the stream's destructor would drop it.
    if (!output.flush()) {
        std::cerr << "fakeforge: cannot write " << out << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

// Works in a fixed order: options, fixture, world, the routes of the chosen kind, then those of
// auth. After that it either writes a reduced description and ends, or serves over TLS until a
// signal arrives.
int main(int argc, char** argv) {
    using namespace zil::fakeforge;
    std::string kind, cert, key, fixturePath, logFile, validateFile, reduceIn, reduceOut;
    int port = 0;
    int extraIssues = 0;
    int extraPulls = 0;
    int extraRecords = 0;
    ForgeOptions options;
    auth::Options authOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read a value as an
        // option. Returns false at the end of the arguments.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Every option from here on takes a value, so it is fetched before the name is looked at.
        // An unknown name in last place therefore fails here, and elsewhere in the final else.
        if (!value(v)) {
            return usage("missing value or unknown option " + arg);
        }
        if (arg == "--kind") {
            kind = v;
        } else if (arg == "--cert") {
            cert = v;
        } else if (arg == "--key") {
            key = v;
        } else if (arg == "--fixture") {
            fixturePath = v;
        } else if (arg == "--validate") {
            validateFile = v;
        } else if (arg == "--reduce-description") {
            reduceIn = v;
            // The only option with two values: v already holds the first, and a second call
            // fetches the other.
            if (!value(reduceOut)) {
                return usage("--reduce-description wants the description and the file to write");
            }
        } else if (arg == "--log") {
            logFile = v;
        } else if (arg == "--generate-pulls") {
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // Rejects text without digits, trailing characters ("12x") and values out of range. A
            // number too big for long needs no extra test, since strtol then returns the largest
            // long, which is above the limit.
            if (end == v.c_str() || *end != '\0' || n < 0 || n > 100000) {
                return usage("bad number for " + arg);
            }
            extraPulls = static_cast<int>(n);
        } else if (arg == "--port" || arg == "--generate-issues" || arg == "--generate-records") {
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            const long most = arg == "--port" ? 65535 : arg == "--generate-records" ? 10000 : 1000000;
            if (end == v.c_str() || *end != '\0' || n < 0 || n > most) {
                return usage("bad number for " + arg);
            }
            (arg == "--port" ? port : arg == "--generate-records" ? extraRecords : extraIssues) = static_cast<int>(n);
        } else if (arg == "--token") {
            if (!addToken(v, options.tokens)) {
                return usage("--token wants TOKEN=login");
            }
        } else if (arg == "--password") {
            if (!addToken(v, authOptions.passwords)) {
                return usage("--password wants login=PASSWORD");
            }
        } else if (arg == "--git-root") {
            authOptions.gitRoot = v;
        } else if (arg == "--token-file") {
            std::ifstream in(v);
            if (!in) {
                return usage("cannot read " + v);
            }
            std::string line;
            while (std::getline(in, line)) {
                // Blank lines and lines starting with '#' are skipped. Entries go into the same
                // map as those of --token, so whichever comes later wins for the same token.
                if (!line.empty() && line[0] != '#' && !addToken(line, options.tokens)) {
                    return usage(v + ": lines must read TOKEN=login");
                }
            }
        } else {
            return usage("unknown option " + arg);
        }
    }
    using SetupFunc = std::string (*)(std::shared_ptr<World>, Router&, ForgeOptions&);
    // The function pointer type forces one signature on the kinds, so a new kind needs a Setup of
    // this form and an entry here. Gitea and Forgejo have separate entry points in one namespace.
    const std::map<std::string, SetupFunc> kinds{{"github", github::Setup}, {"gitlab", gitlab::Setup},
                                                  {"gitea", gitea::Setup}, {"forgejo", gitea::SetupForgejo},
                                                  {"bitbucket", bitbucket::Setup}};
    auto setupKind = kinds.find(kind);
    if (setupKind == kinds.end()) {
        return usage(kind.empty() ? "--kind is required" : "unsupported kind " + kind + " (github, gitlab, gitea, forgejo, bitbucket)");
    }
    // A reduction returns before any server exists, so it needs no certificate or key, but it does
    // need a fixture because the routes are set up over a loaded world.
    if (fixturePath.empty() || (reduceIn.empty() && (cert.empty() || key.empty()))) {
        return usage("--cert, --key and --fixture are required");
    }
    std::ifstream in(fixturePath);
    if (!in) {
        return usage("cannot read fixture " + fixturePath);
    }
    Json fixture = Json::parse(in, nullptr, false);
    if (fixture.is_discarded() || !fixture.is_object()) {
        std::cerr << "fakeforge: " << fixturePath << ": not a JSON object\n";
        return 1;
    }
    options.logFile = logFile;
    auto world = std::make_shared<World>();
    // Load receives the tokens, so the options must have been read completely before this point.
    if (std::string err = world->Load(fixture, extraIssues, options.tokens); !err.empty()) {
        std::cerr << "fakeforge: " << err << "\n";
        return 1;
    }
    world->generatePulls(extraPulls);
    world->GenerateRecords(extraRecords);
    Router router;
    // The passwords are copied before the kind's Setup is called, because that function receives
    // options and would otherwise see none.
    options.passwords = authOptions.passwords;
    if (std::string err = setupKind->second(world, router, options); !err.empty()) {
        std::cerr << "fakeforge: " << err << "\n";
        return 1;
    }
    auth::Setup(authOptions, router, options);
    // Both Setup calls have filled the router by now, so the reduction covers the routes of the
    // forge and those of auth.
    if (!reduceIn.empty()) {
        return reduceDescription(router, reduceIn, reduceOut);
    }
    if (!validateFile.empty()) {
        std::string err;
        options.schemaCheck = SchemaCheck::Load(validateFile, err);
        if (!options.schemaCheck) {
            std::cerr << "fakeforge: " << err << "\n";
            return 1;
        }
    }
    // The router is moved away here; code that needs its routes, as reduceDescription does, has to
    // run earlier.
    Forge forge(std::move(router), options);

    // SIGTERM and SIGINT are taken by one thread with sigwait; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Must come before any thread is started, since new threads inherit the mask. A thread with
    // these signals unblocked could receive one and end the process before the stopper sees it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);

    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
        std::cerr << "fakeforge: cannot load the certificate " << cert << " or key " << key << "\n";
        return 1;
    }
    int bound = 0;
    // Captures bound by reference because the port is not known yet. It gets its final value
    // before listening starts, so requests see the real port.
    auto handler = [&forge, &bound](const httplib::Request& req, httplib::Response& res) { forge.Serve(req, res, bound); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    // 64u << 20 is 67108864 bytes, or 64 MiB.
    server.set_payload_max_length(64u << 20);
    // Large answers go out in several writes; without this the last one waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    // A client keeps its connection for a whole listing, as it would with a real forge; the
    // library's default closes it after five requests and costs a TLS handshake each time.
    server.set_keep_alive_max_count(100000);
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else {
        // Failure becomes -1, as bind_to_any_port reports it, so one test below serves both cases.
        bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (bound <= 0) {
        std::cerr << "fakeforge: cannot listen on 127.0.0.1" << (port ? ":" + std::to_string(port) : "") << "\n";
        return 1;
    }

    std::atomic<bool> listenDone{false};
    // Waits for a signal, shuts the forge down, and then asks the server to stop until listening
    // has ended. The 500 tries with 10 ms between them limit this to about 5 seconds.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        forge.Shutdown();
        // A signal may come before the accept loop runs; stop() only ends a running loop.
        for (int i = 0; i < 500 && !listenDone; ++i) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Printed after binding, so it shows the port actually chosen for --port 0. std::endl flushes,
    // which lets a parent process reading a pipe see the line at once.
    std::cout << "listening on https://127.0.0.1:" << bound << std::endl;
    const bool ok = server.listen_after_bind();
    // Set before the stopper is woken, so that its loop ends without further calls to stop().
    listenDone = true;
    // Wake the stopper when listening ended for another reason.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper uses locals of main by reference, and destroying a std::thread that was not
    // joined would terminate the process.
    stopper.join();
    return ok ? 0 : 1;
}
