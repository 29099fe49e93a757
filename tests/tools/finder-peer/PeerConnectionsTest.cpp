// The stand-in Finder's socket loop against clients that misbehave: many held connections, a process out
// of descriptors, clients that never read their answers. The real peer program answers a JSON desktop;
// the good client is Veltrane's own reader.

#include "Veltrane/desktop/FinderGeometry.hpp"
#include "platform/appleevents/EventSocket.hpp"
#include "tests/platform/appleevents/FinderPeerProcess.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace veltrane;
using veltrane::testing::FinderPeerProcess;
using veltrane::testing::TemporaryHome;
namespace ae = veltrane::appleevents;
namespace fs = std::filesystem;

namespace {

const std::string oneIcon = R"({"items": [[100, 200]], "arrangement": "narr"})";

class PeerConnectionsTest : public ::testing::Test {
protected:
    // Veltrane's read of the desktop, with its own wait for each answer.
    FinderResult read() {
        FinderGeometry geometry;
        Display display;
        display.global = display.work = {{0, 0}, {1440, 900}};
        return QCoro::waitFor(geometry.read(display, true));
    }

    // `count` connections to the peer, held open; fewer when they find no room in its queue within 3 s.
    std::vector<FileDescriptor> connect(std::size_t count) {
        std::vector<FileDescriptor> held;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (held.size() < count && std::chrono::steady_clock::now() < deadline) {
            FileDescriptor socket = ae::makeEventSocket();
            if (ae::connectToTarget(socket.get(), "com.apple.finder") == 0)
                held.push_back(std::move(socket));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return held;
    }

    int peerDescriptors() const {
        int count = 0;
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/" + std::to_string(peer.pid()) + "/fd"))
            ++count;
        return count;
    }

    // The processor time the peer has used, in clock ticks.
    long peerTicks() const {
        std::ifstream stat("/proc/" + std::to_string(peer.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stol(field);
            if (i == 15)
                system = std::stol(field);
        }
        return user + system;
    }

    TemporaryHome home;
    FinderPeerProcess peer{home.path() / "desktop.json", oneIcon};
};

} // namespace

TEST_F(PeerConnectionsTest, HoldsAtMostSixtyFourConnections) {
    const int before = peerDescriptors();
    // 64 taken and 16 waiting in the listening socket's queue.
    auto held = connect(80);
    ASSERT_EQ(held.size(), 80u);
    // The peer has taken what it takes once a connection over the cap would be accepted by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(peerDescriptors() - before, 64);
    held.clear();
    // The ended connections are closed, the queued ones taken and closed in turn; then a new one is served.
    ASSERT_TRUE(veltrane::testing::runEventsUntil([&] { return peerDescriptors() <= before; }));
    EXPECT_EQ(read().kind, FinderResult::Kind::positions) << "connections are taken again once the held ones end";
}

// Out of descriptors, a failed accept leaves the connection queued and the listener readable: the peer
// must rest rather than try again at once, and take connections again once descriptors are free.
TEST_F(PeerConnectionsTest, RestsWhenOutOfDescriptors) {
    const rlimit few{16, 16};
    ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    auto held = connect(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_GE(peerDescriptors(), 16) << "the peer has run out of descriptors";
    const long ticks = peerTicks();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long perSecond = sysconf(_SC_CLK_TCK);
    EXPECT_LT(peerTicks() - ticks, perSecond / 10) << "the peer spins while out of descriptors";
    held.clear();
    ASSERT_TRUE(veltrane::testing::runEventsUntil([&] { return peerDescriptors() < 16; }));
    EXPECT_EQ(read().kind, FinderResult::Kind::positions) << "connections are taken again once descriptors are free";
}

// Eight clients that send events and never read the answers: each answer that finds no room waits for its
// own client, and Veltrane's question is answered within its wait.
TEST_F(PeerConnectionsTest, ClientsThatNeverReadHoldOnlyThemselves) {
    auto stuck = connect(8);
    ASSERT_EQ(stuck.size(), 8u);
    const auto event = ae::encodeEvent(ae::AppleEvent::make(ae::fourCharCode("core"), ae::fourCharCode("getd"),
                                                            "com.apple.finder"));
    std::atomic<bool> stop = false;
    std::thread sender([&] {
        while (!stop) {
            for (const auto &socket : stuck)
                while (ae::trySendPacket(socket.get(), event) == ae::SendOutcome::sent) {
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Long enough for the answers to fill every one of their queues.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(read().kind, FinderResult::Kind::positions);
    stop = true;
    sender.join();
}
