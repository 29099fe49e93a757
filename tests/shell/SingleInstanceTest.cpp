// One process per session: a later launch reaches the first through its socket, and a socket left by a
// process that ended is taken over. The first instance runs on its own thread here, as it runs in its own
// process in use, so that the asking side may block.

#include "Veltrane/shell/SingleInstance.hpp"
#include "tests/support/TestSupport.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace veltrane::testing {
namespace {

namespace fs = std::filesystem;

struct RunningInstance {
    explicit RunningInstance(fs::path socket) {
        thread.start();
        QMetaObject::invokeMethod(
            &context,
            [this, socket] {
                instance = new SingleInstance(socket);
                instance->onReopen = [this] { ++reopened; };
                listening = instance->listen();
                ready = true;
            },
            Qt::QueuedConnection);
        context.moveToThread(&thread);
        runEventsUntil([this] { return ready.load(); });
    }
    ~RunningInstance() {
        QMetaObject::invokeMethod(&context, [this] { delete instance; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    QObject context;
    SingleInstance *instance = nullptr;
    std::atomic<bool> ready = false, listening = false;
    std::atomic<int> reopened = 0;
};

TEST(SingleInstance, ASecondLaunchReopensTheFirst) {
    TemporaryFolder folder;
    const fs::path socket = folder.path() / "instance";
    EXPECT_FALSE(SingleInstance(socket).askRunningToReopen()) << "nobody listens yet";
    RunningInstance first(socket);
    ASSERT_TRUE(first.listening);
    EXPECT_TRUE(SingleInstance(socket).askRunningToReopen());
    EXPECT_TRUE(runEventsUntil([&] { return first.reopened == 1; }));
}

// A running copy whose main thread is busy when asked (a slow frame on a loaded machine) still counts as
// running: taken for gone, it would lose its socket to a second copy of the whole application.
TEST(SingleInstance, ABusyFirstInstanceStillReopens) {
    TemporaryFolder folder;
    const fs::path socket = folder.path() / "instance";
    RunningInstance first(socket);
    ASSERT_TRUE(first.listening);
    QMetaObject::invokeMethod(&first.context, [] { QThread::sleep(3); }, Qt::QueuedConnection);
    EXPECT_TRUE(SingleInstance(socket).askRunningToReopen());
    EXPECT_TRUE(runEventsUntil([&] { return first.reopened == 1; }));
}

TEST(SingleInstance, TakesOverAStaleSocket) {
    TemporaryFolder folder;
    const fs::path socket = folder.path() / "instance";
    std::ofstream(socket) << "left behind";
    SingleInstance instance(socket);
    EXPECT_FALSE(instance.askRunningToReopen());
    EXPECT_TRUE(instance.listen());
}

} // namespace
} // namespace veltrane::testing
