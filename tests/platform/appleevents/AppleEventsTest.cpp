/*
 * Tests the event layer from the bottom up: descriptors and their wire form, the folder and names
 * of the sockets, then events sent to a peer in another process. The specifier builders feed
 * query(), which ties an event to a reply port, and sendMessage() returns a status and fills the
 * reply. The tests that touch sockets first make a TemporaryHome, since the peer and the lookups
 * meet in its runtime folder. The peer's JSON sets its answers, delays and consent state.
 */
#include "platform/appleevents/AppleEventManager.hpp"
#include "platform/appleevents/EventSocket.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane::appleevents;
using veltrane::testing::FinderPeerProcess;
using veltrane::testing::openDescriptorCount;
using veltrane::testing::TemporaryHome;

namespace {

// The suite and event codes are used both for sending queries and for asking permission, so both
// concern the same event.
constexpr AEEventClass coreSuite = fourCharCode("core");
constexpr AEEventID getData = fourCharCode("getd");

// Builds one link of a specifier chain: the property named by the code, inside the container. The
// array reference admits only literals of four characters plus the terminator. The record becomes
// an object specifier through coerce(), whose result is dereferenced unchecked, so these fixtures
// rely on that coercion succeeding.
Descriptor property(const char (&code)[5], Descriptor container) {
    return *Descriptor::record({{fourCharCode("want"), Descriptor::code(type::typeCode, fourCharCode("prop"))},
                                {fourCharCode("form"), Descriptor::code(type::enumerated, fourCharCode("prop"))},
                                {fourCharCode("seld"), Descriptor::code(type::typeCode, fourCharCode(code))},
                                {fourCharCode("from"), std::move(container)}})
                .coerce(type::objectSpecifier);
}

// Read from the inside out: the empty descriptor is the root, and each property() call wraps the
// one before it as its container.
Descriptor iconSizeQuery() {
    return property("lvis", property("icop", property("cwin", property("desk", Descriptor()))));
}

// Asks for one property of all items at once: the container is an index specifier whose position
// is the ordinal "all " instead of a number.
Descriptor positionsQuery() {
    auto every = *Descriptor::record({{fourCharCode("want"), Descriptor::code(type::typeCode, fourCharCode("cobj"))},
                                      {fourCharCode("form"), Descriptor::code(type::enumerated, fourCharCode("indx"))},
                                      {fourCharCode("seld"), Descriptor::code(type::absoluteOrdinal, fourCharCode("all "))},
                                      {fourCharCode("from"), property("desk", Descriptor())}})
                      .coerce(type::objectSpecifier);
    // The property wraps the whole set, so a single event fetches the positions of all items.
    return property("dpos", every);
}

// The event gets only the port's descriptor, which does not keep the port alive. The caller must
// hold the port until sendMessage() returns, or the send ends with descNotFound.
AppleEvent query(const ReplyPort &port, Descriptor specifier) {
    auto event = AppleEvent::make(coreSuite, getData, "com.apple.finder");
    event.setParam(keyword::directObject, std::move(specifier));
    event.setAttribute(keyword::replyPort, port.descriptor());
    return event;
}

// Waits for the reply, but never lets a send bring up a consent prompt, which nobody could answer
// in a test.
constexpr AESendMode waitMode = kAEWaitReply | kAENeverInteract | kAEDoNotPromptForUserConsent;

} // namespace

TEST(Descriptor, WireFormRoundTripsNestedValues) {
    // Mixes a negative number, text outside ASCII, an empty descriptor and a list inside a record,
    // and gives the record a type of its own, so that losing any of these in encoding breaks the
    // equality.
    const Descriptor value = Descriptor::record(
        {{fourCharCode("list"), Descriptor::list({Descriptor::int32(-7), Descriptor::qdPoint(100, 250),
                                                  Descriptor::text("Schreibtisch ☂"), Descriptor()})},
         {fourCharCode("code"), Descriptor::code(type::enumerated, fourCharCode("narr"))},
         {fourCharCode("real"), Descriptor::float64(0.75)}},
        type::objectSpecifier);
    const auto bytes = encodeDescriptor(value);
    EXPECT_EQ(decodeDescriptor(bytes.data(), bytes.size()), value);
}

TEST(Descriptor, RefusesMalformedWireForms) {
    const auto good = encodeDescriptor(Descriptor::list({Descriptor::int32(1), Descriptor::int32(2)}));
    // In the wire form of a list the shape is the byte at offset 4 and the item count the four
    // bytes from offset 5. Only the count changes here; the items stay as they were, so the count
    // claims far more than the bytes hold.
    auto withCount = [&](std::uint32_t count) {
        auto bytes = good;
        std::memcpy(bytes.data() + 5, &count, 4);
        return bytes;
    };
    // Wraps an integer in the given number of lists. The depths 40 and 30 lie on either side of
    // the limit, so the refusal is due to depth and not to nesting as such.
    auto nested = [](int depth) {
        Descriptor value = Descriptor::int32(1);
        for (int i = 0; i < depth; ++i)
            value = Descriptor::list({value});
        return encodeDescriptor(value);
    };
    struct Row {
        const char *reason;
        std::vector<std::uint8_t> bytes;
    } rows[] = {
        {"empty", {}},
        {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"trailing byte", [&] { auto b = good; b.push_back(0); return b; }()},
        {"item count larger than the bytes", withCount(0x10000000)},
        {"unknown shape", [&] { auto b = good; b[4] = 9; return b; }()},
        {"nested deeper than 32", nested(40)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reason);
        EXPECT_FALSE(decodeDescriptor(row.bytes.data(), row.bytes.size()));
    }
    EXPECT_TRUE(decodeDescriptor(nested(30).data(), nested(30).size())) << "32 levels are allowed";
}

TEST(Descriptor, CoercesOnlyWhatKeepsItsValue) {
    // An empty expected value means that the coercion is refused. 3e9 is whole but above
    // 2147483647, the largest 32-bit value, and the two bytes ff ff are a signed short, so they
    // widen to -1 and not to 65535.
    struct Row {
        const char *name;
        Descriptor from;
        DescType to;
        std::optional<Descriptor> expected;
    } rows[] = {
        {"whole double to long", Descriptor::float64(250), type::sInt32, Descriptor::int32(250)},
        {"fraction to long", Descriptor::float64(2.5), type::sInt32, std::nullopt},
        {"too large for long", Descriptor::float64(3e9), type::sInt32, std::nullopt},
        {"short to long", Descriptor::bytes(type::sInt16, {0xff, 0xff}), type::sInt32, Descriptor::int32(-1)},
        {"enum to type", Descriptor::code(type::enumerated, fourCharCode("msng")), type::typeCode,
         Descriptor::code(type::typeCode, fourCharCode("msng"))},
        {"text to long", Descriptor::text("12"), type::sInt32, std::nullopt},
        {"list to long", Descriptor::list({Descriptor::int32(1)}), type::sInt32, std::nullopt},
        {"record to object specifier", Descriptor::record(), type::objectSpecifier,
         Descriptor::record({}, type::objectSpecifier)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.from.coerce(row.to), row.expected);
    }
}

TEST(EventSocket, RefusesAnEventsFolderThatIsNotPrivate) {
    TemporaryHome home;
    const auto folder = home.path() / "runtime" / "app.veltrane.events";
    // Passing true creates the folder; the later call with false only looks at what is there.
    ASSERT_TRUE(eventsFolder(true));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask takes in the setuid, setgid and sticky bits too, so the mode must be 0700 and
    // nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(eventsFolder(false));
    EXPECT_EQ(runningApplications("com.apple.finder"), std::vector<RunningApplication>{})
        << "nothing is believed in a folder others may write to";
}

TEST(EventSocket, RefusesBundleIdentifiersThatAreNotPlainNames) {
    TemporaryHome home;
    // The identifier becomes part of a file name, so separators, a leading dot, spaces and the
    // empty name are refused before any path is built.
    for (const char *identifier : {"", "../escape", "a/b", ".hidden", "with space"}) {
        SCOPED_TRACE(identifier);
        EXPECT_FALSE(socketPath(identifier));
    }
    EXPECT_TRUE(socketPath("com.apple.finder"));
}

TEST(AppleEventManager, FindsTheRunningPeerByItsProcessIdentifier) {
    TemporaryHome home;
    EXPECT_TRUE(runningApplications("com.apple.finder").empty());
    // No wait is needed after this line: the constructor returns only once the peer is found by
    // its own process identifier.
    FinderPeerProcess peer(home.path() / "desktop.json", R"({"items": []})");
    EXPECT_EQ(runningApplications("com.apple.finder"),
              (std::vector<RunningApplication>{{peer.pid(), "com.apple.finder"}}));
    EXPECT_TRUE(runningApplications("com.example.other").empty());
}

TEST(AppleEventManager, ALateReplyIsNeverTakenForTheNextEvent) {
    TemporaryHome home;
    FinderPeerProcess peer(home.path() / "desktop.json",
                           R"({"items": [[1, 2]], "iconSize": 48,
                               "faults": [{"query": "positions", "delay": 1.0}]})");
    // Both events use this one port. That is the point of the test: the answer to the first
    // arrives where the second is waiting.
    auto port = ReplyPort::allocate();
    ASSERT_TRUE(port);
    AppleEvent reply;
    // This timeout must run out before the peer's delay of 1.0 s ends, while the 600 of the next
    // send must outlast what is left of it.
    EXPECT_EQ(sendMessage(query(*port, positionsQuery()), &reply, waitMode, 45), status::timeout);
    // The positions answer arrives while this event waits: it must be passed over.
    ASSERT_EQ(sendMessage(query(*port, iconSizeQuery()), &reply, waitMode, 600), status::noErr);
    // Had the late answer been accepted, this would hold positions instead of the icon size 48.
    EXPECT_EQ(reply.param(keyword::directObject), Descriptor::int32(48));
}

TEST(AppleEventManager, SendWithoutALiveReplyPortSendsNothing) {
    TemporaryHome home;
    // A peer is running, so descNotFound can only come from the reply port and not from a missing
    // target.
    FinderPeerProcess peer(home.path() / "desktop.json", R"({"items": []})");
    auto event = AppleEvent::make(coreSuite, getData, "com.apple.finder");
    AppleEvent reply;
    EXPECT_EQ(sendMessage(event, &reply, waitMode, 45), status::descNotFound) << "no 'repp' attribute";
    std::uint32_t released;
    {
        // The port goes at the end of this block while the event still carries its descriptor,
        // which then names a port that is no longer there.
        auto port = ReplyPort::allocate();
        released = port->name();
        event.setAttribute(keyword::replyPort, port->descriptor());
    }
    EXPECT_EQ(sendMessage(event, &reply, waitMode, 45), status::descNotFound) << "port " << released << " released";
}

TEST(AppleEventManager, ReplyPortsAreReleased) {
    TemporaryHome home;
    FinderPeerProcess peer(home.path() / "desktop.json", R"({"items": [[1, 2]]})");
    // Counted after the peer has started, so that only what the loop leaves open can make a
    // difference.
    const int before = openDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        auto port = ReplyPort::allocate();
        ASSERT_TRUE(port);
        AppleEvent reply;
        ASSERT_EQ(sendMessage(query(*port, positionsQuery()), &reply, waitMode, 120), status::noErr);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(AppleEventManager, AnswersPermissionFromTheConsentState) {
    TemporaryHome home;
    // Without a running target the answer is procNotFound, whatever the consent would be.
    EXPECT_EQ(determinePermissionToAutomateTarget("com.apple.finder", coreSuite, getData, false), status::procNotFound);
    FinderPeerProcess peer(home.path() / "desktop.json", R"({"consent": "needsConsent", "promptAnswer": "granted"})");
    // The last argument says whether the user may be asked. Without asking, the undecided state is
    // only reported; with asking, the peer gives its "promptAnswer", and the third call finds that
    // decision kept.
    EXPECT_EQ(determinePermissionToAutomateTarget("com.apple.finder", coreSuite, getData, false),
              status::wouldRequireUserConsent);
    EXPECT_EQ(determinePermissionToAutomateTarget("com.apple.finder", coreSuite, getData, true), status::noErr);
    EXPECT_EQ(determinePermissionToAutomateTarget("com.apple.finder", coreSuite, getData, false), status::noErr)
        << "the user's answer is kept";
}

// A process of another user listening on the Finder's socket is not believed. Needs root to become
// another user.
TEST(AppleEventManager, APeerOfAnotherUserIsNotBelieved) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a listener as another user";
    TemporaryHome home;
    auto path = socketPath("com.apple.finder");
    // The folder has to exist before the fork, because the child binds its socket there.
    ASSERT_TRUE(path && eventsFolder(true));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Bound here, then listening as "nobody": the kernel reports the listener's user to who connects.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path->c_str());
        // The order matters. Binding needs the rights of the folder's owner, the group must change
        // while the process is still root, and listen() comes last because Linux records the
        // credentials shown to clients at that moment.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 || listen(fd, 4) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        // Keeps the socket listening until the parent kills the child.
        pause();
        _exit(0);
    }
    char byte = 0;
    // Blocks until the child has written its byte, which it does only after listen() succeeded; a
    // lookup before that would find nobody for the wrong reason.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(runningApplications("com.apple.finder").empty());
    auto port = ReplyPort::allocate();
    AppleEvent reply;
    EXPECT_EQ(sendMessage(query(*port, positionsQuery()), &reply, waitMode, 45), status::procNotFound);
    EXPECT_EQ(determinePermissionToAutomateTarget("com.apple.finder", coreSuite, getData, false), status::procNotFound);
    // The child sleeps in pause(), so it has to be killed before the wait that reaps it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// A peer that stopped taking connections (its queue full) must not hold the caller: it counts as gone.
TEST(AppleEventManager, AStoppedPeerDoesNotHoldTheCaller) {
    TemporaryHome home;
    FinderPeerProcess peer(home.path() / "desktop.json", R"({"items": []})");
    // A stopped process keeps its listening socket, so the kernel goes on queueing connections
    // that nobody accepts.
    ASSERT_EQ(kill(peer.pid(), SIGSTOP), 0);
    // The results don't matter here; the attempts are made to fill the queue of waiting
    // connections.
    for (int i = 0; i < 64; ++i)
        (void)runningApplications("com.apple.finder");
    EXPECT_TRUE(runningApplications("com.apple.finder").empty());
    auto port = ReplyPort::allocate();
    AppleEvent reply;
    EXPECT_EQ(sendMessage(query(*port, positionsQuery()), &reply, waitMode, 45), status::procNotFound);
    // The peer must run again before its destructor: a stopped process does not act on SIGTERM,
    // and the waitpid() there would block.
    kill(peer.pid(), SIGCONT);
}
