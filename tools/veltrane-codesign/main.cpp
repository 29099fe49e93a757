// veltrane-codesign: keys, team certificates, signing and verification of Veltrane bundles.
//
//   keygen anchor <folder>
//       writes <folder>/anchor.key (0600) and <folder>/anchor.pub (hex)
//   keygen team --anchor-key <file> --team <ID> --tier development|developer-id --key <file> --certificate <file>
//       makes the team key when <key> does not exist yet, then issues the team certificate
//   sign-app --key <file> --certificate <file> <Veltrane.app>
//   sign-scene --key <file> --certificate <file> <bundle.ombrelscene>
//       sign with the identifier of the bundle's Info.plist
//   verify --anchor <hex | file> [--app <Veltrane.app>] [<bundle.ombrelscene>...]
//       verifies each bundle; with --app, also that every scene belongs to the application's team
//       (and is Developer ID when the application is)
//
// Private keys are only ever read from and written to files; they are never printed.

#include "platform/bundle/AtomicFile.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/codesign/BundleSeal.hpp"

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

// A mistake in the command line, kept apart from other failures so that main can answer it with
// the usage text and status 2 instead of 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --name value pairs, then the remaining arguments in order.
struct Arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;

    // Options and operands may be mixed in any order. An option takes the next argument whatever
    // it looks like, so "--key --team" stores "--team" as the key. A repeated option keeps its
    // last value, and names no command asks for are stored without complaint.
    Arguments(int argc, char **argv, int first) {
        for (int i = first; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument.rfind("--", 0) == 0) {
                if (i + 1 >= argc)
                    throw UsageError(argument + " needs a value");
                options[argument.substr(2)] = argv[++i];
            } else {
                operands.push_back(argument);
            }
        }
    }
    // For options a command cannot do without: absence ends the command as a usage error, so
    // callers use the result unchecked.
    std::string option(const std::string &name) const {
        const auto found = options.find(name);
        if (found == options.end())
            throw UsageError("--" + name + " is required");
        return found->second;
    }
    std::optional<std::string> optionalOption(const std::string &name) const {
        const auto found = options.find(name);
        return found == options.end() ? std::nullopt : std::optional(found->second);
    }
};

// The argument is tried as hex first, so a file is opened only when its name is not itself a valid
// key.
PublicKey readPublicKey(const std::string &hexOrFile) {
    std::string text = hexOrFile;
    if (!publicKeyFromHex(text))
        text = readWholeFile(hexOrFile);
    // keygen ends anchor.pub with a newline, which has to go before the text is parsed. Only
    // trailing newlines and spaces are removed; anything else left over makes the key invalid.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    const auto key = publicKeyFromHex(text);
    if (!key)
        throw std::runtime_error("not a public key: " + hexOrFile);
    return *key;
}

SigningTier parseTier(const std::string &text) {
    if (text == "development")
        return SigningTier::development;
    if (text == "developer-id")
        return SigningTier::developerID;
    throw UsageError("tier must be development or developer-id");
}

// The reverse of parseTier, used for output: the names printed by verify are those that --tier
// accepts.
const char *tierName(SigningTier tier) {
    return tier == SigningTier::developerID ? "developer-id" : "development";
}

// The first operand chooses between the two kinds of key. The anchor signs team certificates, so
// "keygen team" needs the anchor key made by an earlier "keygen anchor".
int keygen(const Arguments &arguments) {
    if (arguments.operands.empty())
        throw UsageError("keygen anchor|team");
    if (arguments.operands[0] == "anchor") {
        if (arguments.operands.size() != 2)
            throw UsageError("keygen anchor <folder>");
        const fs::path folder = arguments.operands[1];
        fs::create_directories(folder);
        const PrivateKey anchor = PrivateKey::generate();
        // The private key is written first: if that throws, no public key is left behind for an
        // anchor that was never saved.
        anchor.writeFile(folder / "anchor.key");
        writeFileAtomically(folder / "anchor.pub", toHex(anchor.publicKey()) + "\n");
        return 0;
    }
    if (arguments.operands[0] == "team") {
        const PrivateKey anchor = PrivateKey::readFile(arguments.option("anchor-key"));
        const fs::path keyFile = arguments.option("key");
        // An existing team key is kept, so running the command again issues another certificate,
        // for instance for the other tier, to the same key.
        if (!fs::exists(keyFile))
            PrivateKey::generate().writeFile(keyFile);
        // The key is read back even when it was just made, so the certificate is issued for what
        // the file holds.
        const PrivateKey team = PrivateKey::readFile(keyFile);
        const auto certificate = TeamCertificate::issue(arguments.option("team"), parseTier(arguments.option("tier")),
                                                        team.publicKey(), anchor);
        writeFileAtomically(arguments.option("certificate"), certificate.encode());
        return 0;
    }
    throw UsageError("keygen anchor|team");
}

// Signs one bundle per run. The kind comes from the command alone and is handed on to signBundle;
// the file name extension plays no part here.
int sign(const Arguments &arguments, BundleKind kind) {
    if (arguments.operands.size() != 1)
        throw UsageError("sign-app|sign-scene --key <file> --certificate <file> <bundle>");
    const fs::path root = arguments.operands[0];
    const auto bundle = Bundle::open(root);
    // A bundle that does not open and one without an identifier both end up as an empty value, so
    // the error below covers either case.
    const auto identifier = bundle ? bundle->identifier() : std::nullopt;
    if (!identifier)
        throw std::runtime_error(root.string() + ": no CFBundleIdentifier in Contents/Info.plist");
    // The certificate is loaded in a statement of its own, so if that fails the private key file
    // is never opened.
    const auto certificate = TeamCertificate::decode(readWholeFile(arguments.option("certificate")));
    const auto hash = signBundle(root, kind, *identifier, certificate, PrivateKey::readFile(arguments.option("key")));
    std::cout << root.string() << ": signed " << *identifier << " " << toHex(hash) << "\n";
    return 0;
}

// Checks the application first, when given, then each scene in turn. The status starts at 0 and,
// once set to 1, is not reset, so one bad scene among good ones still makes the run fail. With
// --app and no operands, only the application is checked.
int verify(const Arguments &arguments) {
    const PublicKey anchor = readPublicKey(arguments.option("anchor"));
    int status = 0;
    std::optional<SigningIdentity> application;
    if (const auto app = arguments.optionalOption("app")) {
        application = applicationIdentity(SigningTrust{anchor, fs::path(*app)});
        // Without a verified identity there is no team to compare the scenes with, so the run
        // stops before any of them is looked at.
        if (!application) {
            std::cerr << *app << ": the application's own signature does not verify\n";
            return 1;
        }
        std::cout << *app << ": team " << application->team << " " << tierName(application->tier) << "\n";
    }
    for (const auto &path : arguments.operands) {
        try {
            const auto verified = verifyBundle(path, BundleKind::scene, anchor, [](std::string_view) { return false; });
            const auto &certificate = verified.signature.certificate;
            // Without --app the identity is empty and this comparison is skipped; the scene then
            // needs only to verify against the anchor. A refused team is thrown as a SealError so
            // that it is reported and counted like a failed seal.
            if (application && !acceptsScene(*application, certificate))
                throw SealError("team " + certificate.team + " " + tierName(certificate.tier) +
                                " is not accepted by the application");
            std::cout << path << ": " << verified.signature.identifier << " team " << certificate.team << " "
                      << tierName(certificate.tier) << " " << toHex(verified.codeDirectoryHash) << "\n";
        } catch (const SealError &error) {
            // Only SealError is handled per bundle. If the second of three scenes fails that way,
            // the first and third are still reported on standard output and the second on standard
            // error. Any other exception leaves the loop and ends the run in main.
            std::cerr << path << ": " << error.what() << "\n";
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    try {
        if (argc < 2)
            throw UsageError("keygen | sign-app | sign-scene | verify");
        const std::string command = argv[1];
        // Arguments are parsed before the command is looked up, so an option lacking its value is
        // reported even when the command is unknown.
        const Arguments arguments(argc, argv, 2);
        if (command == "keygen")
            return keygen(arguments);
        if (command == "sign-app")
            return sign(arguments, BundleKind::application);
        if (command == "sign-scene")
            return sign(arguments, BundleKind::scene);
        if (command == "verify")
            return verify(arguments);
        throw UsageError("unknown command " + command);
    } catch (const UsageError &error) {
        // This handler has to stand before the one for std::exception: UsageError derives from it,
        // and in the other order usage mistakes would end with status 1.
        std::cerr << "usage: veltrane-codesign " << error.what() << "\n";
        return 2;
    } catch (const std::exception &error) {
        std::cerr << "veltrane-codesign: " << error.what() << "\n";
        return 1;
    }
}
