/*
 * Sends lines through log() and compares what a LogCapture or a plain sink received, which covers
 * the line format, other threads and the handing back of the sink.
 */
#include "platform/log/Log.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace veltrane;

TEST(Log, WritesOneLineWithTheProductAndComponent) {
    LogCapture capture;
    log("renderer", "frame failed");
    log("scene beach", "multi\nline");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Veltrane renderer: frame failed",
                                                         "Veltrane scene beach: multi line"}));
}

TEST(Log, CapturesLinesFromOtherThreadsAndRestoresTheSink) {
    std::vector<std::string> outer;
    // The sink refers to the local `outer`, so the previous one has to be back before the test
    // returns.
    const auto previous = setLogSink([&outer](const std::string &line) { outer.push_back(line); });
    {
        LogCapture capture;
        std::thread worker([] { log("gpu", "from a worker"); });
        worker.join();
        EXPECT_TRUE(capture.contains("Veltrane gpu: from a worker"));
    }
    log("host", "after");
    setLogSink(previous);
    EXPECT_EQ(outer, std::vector<std::string>{"Veltrane host: after"});
}
