// The development scene store.
//   veltrane-dev-store layout STORE --bundle ID TITLE --scene ID TITLE BUNDLE [PREVIEW.jpg] ...
//       lays out STORE from signed bundles and makes its certificate authority (STORE/tls) when missing.
//   veltrane-dev-store serve STORE [--port N] [--http] [--untrusted] [--fault PATH SPEC] ...
//       serves STORE on 127.0.0.1 over HTTPS with a server certificate made now by STORE's authority
//       (--untrusted: by a throwaway one), logging each request. SPEC is a comma-separated list of
//       status=N, location=URL, type=TEXT, refusal=CODE:SIZE, extra=N, endless, drip=BYTES:MS, silence,
//       truncate=N, hold.

#include "tools/veltrane-dev-store/DevCertificates.hpp"
#include "tools/veltrane-dev-store/DevStoreLayout.hpp"
#include "tools/veltrane-dev-store/DevStoreServer.hpp"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

using namespace veltrane::devstore;
namespace fs = std::filesystem;

namespace {

// Returns the exit status 2 as well as printing, so a caller can end with `return usage()`;
// failures thrown while a command runs end in status 1 instead.
int usage() {
    std::cerr << "usage: veltrane-dev-store layout STORE --bundle ID TITLE --scene ID TITLE BUNDLE [PREVIEW] ...\n"
                 "       veltrane-dev-store serve STORE [--port N] [--http] [--untrusted] [--fault PATH SPEC] ...\n";
    return 2;
}

// Copies the whole file in binary, so PEM text comes back byte for byte. A file that cannot be
// opened leaves `in` failed, which the test after the copy still sees. An empty file only marks
// `text` as failed, so it comes back as an empty string.
std::string readText(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

void writeText(const fs::path &path, const std::string &text, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The flush pushes buffered bytes out now, so a write failure shows up here as an exception.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
    chmod(path.c_str(), mode);
}

// Items apply from left to right, so a repeated key keeps its last value. A comma always ends an
// item, so no value can contain one. A number that does not parse throws from the std::sto
// functions, and an unknown key throws below; main reports both.
Fault parseFault(const std::string &spec) {
    Fault fault;
    std::stringstream items(spec);
    for (std::string item; std::getline(items, item, ',');) {
        // Only the first '=' splits the item, so a location whose query has its own '=' stays
        // whole. For a bare word such as "hold", `equals` is npos and the substr below takes the
        // whole item as the key.
        const auto equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        const auto colon = value.find(':');
        if (key == "status") fault.status = std::stoi(value);
        else if (key == "location") fault.location = value;
        else if (key == "type") fault.contentType = value;
        else if (key == "refusal") fault.body = refusalBody(value.substr(0, colon), std::stoul(value.substr(colon + 1)));
        else if (key == "extra") fault.extraBytes = std::stoull(value);
        else if (key == "endless") fault.endless = true;
        else if (key == "drip") {
            // "drip=10:500" has its colon at index 2, giving 10 bytes and an interval of 500 ms.
            fault.dripBytes = std::stoull(value.substr(0, colon));
            fault.dripInterval = std::chrono::milliseconds(std::stoll(value.substr(colon + 1)));
        } else if (key == "silence") fault.silence = true;
        else if (key == "truncate") fault.truncateAfter = std::stoull(value);
        else if (key == "hold") fault.hold = true;
        else throw std::runtime_error("unknown fault " + key);
    }
    return fault;
}

// Reads all arguments before touching the disk, so a malformed command line ends in usage with the
// store unchanged. `i` stays on the last argument used, and the loop's own step moves it to the
// next option.
int layout(const std::vector<std::string> &args) {
    if (args.empty())
        return usage();
    const fs::path store = args[0];
    StoreBundle bundle{"dev", "Development scenes", {}};
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The bound makes sure both values exist; an option short of values falls through to
        // usage. Without a --bundle the defaults above stay, and a repeated one replaces the id
        // and title but keeps the scenes gathered so far.
        if (args[i] == "--bundle" && i + 2 < args.size()) {
            bundle.id = args[++i];
            bundle.title = args[++i];
        } else if (args[i] == "--scene" && i + 3 < args.size()) {
            StoreScene scene{args[i + 1], args[i + 2], args[i + 3], 1, 1, std::nullopt};
            i += 3;
            // The preview is optional and has no option of its own, so it is known by its ending:
            // the argument after BUNDLE is taken only if it ends in lowercase ".jpg". Anything
            // else is left for the next round of the loop.
            if (i + 1 < args.size() && args[i + 1].ends_with(".jpg"))
                scene.preview = args[++i];
            bundle.scenes.push_back(std::move(scene));
        } else {
            return usage();
        }
    }
    layOutStore(store, bundle);
    // An existing authority is kept, so clients that already trust it go on working when the store
    // is laid out again. The certificate is written last because its presence marks the pair as
    // complete: if writing the key fails, the next run makes a new pair.
    if (!fs::exists(store / "tls/ca.pem")) {
        const CertificateAuthority authority = makeCertificateAuthority("Veltrane development store");
        writeText(store / "tls/ca-key.pem", authority.keyPem, 0600);
        writeText(store / "tls/ca.pem", authority.certificatePem, 0644);
    }
    return 0;
}

int serve(int argc, char **argv, const std::vector<std::string> &args) {
    if (args.empty())
        return usage();
    const fs::path store = args[0];
    quint16 port = 0;
    bool http = false, untrusted = false;
    std::vector<std::pair<std::string, Fault>> faults;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) port = quint16(std::stoi(args[++i]));
        else if (args[i] == "--http") http = true;
        else if (args[i] == "--untrusted") untrusted = true;
        else if (args[i] == "--fault" && i + 2 < args.size()) {
            // Parsed while reading the arguments, so a bad SPEC ends the command before a
            // certificate is made or a port opened.
            faults.emplace_back(args[i + 1], parseFault(args[i + 2]));
            i += 2;
        } else return usage();
    }
    QCoreApplication application(argc, argv);
    std::optional<ServerIdentity> identity;
    // With --http the identity stays empty, no file under tls is read and --untrusted changes
    // nothing. Otherwise the store's own authority must already have been made by `layout`, or
    // readText throws; the untrusted one is made in memory and needs no files.
    if (!http) {
        const CertificateAuthority authority =
            untrusted ? makeCertificateAuthority("Untrusted store")
                      : CertificateAuthority{readText(store / "tls/ca.pem"), readText(store / "tls/ca-key.pem")};
        identity = makeServerIdentity(authority);
    }
    DevStoreServer server(store, identity);
    // Faults are set before listening, so the very first request already meets them.
    for (auto &[path, fault] : faults)
        server.setFault(QString::fromStdString(path), fault);
    QObject::connect(&server, &DevStoreServer::requestReceived, [](const QString &path) {
        std::cerr << "GET " << path.toStdString() << std::endl;
    });
    server.listen(port);
    // Printed after listen, when the address is settled, and flushed by endl so a script reading
    // this output through a pipe sees it at once.
    std::cout << "serving " << server.baseUrl().toString().toStdString() << std::endl;
    return application.exec();
}

} // namespace

int main(int argc, char **argv) {
    // This must come before `args` is built: with no command, argv + 2 would lie past argv + argc.
    // The range leaves out the program and command names, so args[0] is STORE in both commands.
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "layout")
            return layout(args);
        if (command == "serve")
            return serve(argc, argv, args);
    } catch (const std::exception &error) {
        std::cerr << "veltrane-dev-store: " << error.what() << "\n";
        return 1;
    }
    return usage();
}
