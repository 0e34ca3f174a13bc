/*
 * Checks how the two ends made by makeScanStream behave together: updates arrive in the order
 * sent, one terminal element closes the stream, and each end finds out when the other is gone.
 */
#include "Vostrand/filetree/ScanStream.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vostrand;

TEST(ScanStream, DeliversInOrderAndNothingAfterTheTerminalElement)
{
    auto [stream, sink] = makeScanStream();
    ScanProgress first;
    first.filesScanned = 1;
    sink.send(first);
    EXPECT_EQ(stream.next(std::chrono::milliseconds(0)), ScanUpdate(first));
    EXPECT_FALSE(stream.tryNext());
    EXPECT_FALSE(stream.next(std::chrono::milliseconds(1)));
    EXPECT_FALSE(stream.atEnd()) << "a timeout is not the end";

    sink.finish(ScanError{"boom", false});
    // Both calls come after the outcome, so the reader gets neither: next() below still yields the
    // ScanError, and the call after that is empty.
    sink.send(ScanProgress{});
    sink.finish(ScanCancelled{});
    EXPECT_TRUE(sink.isFinished());
    EXPECT_EQ(stream.next(), ScanUpdate(ScanError{"boom", false}));
    EXPECT_TRUE(stream.atEnd());
    EXPECT_FALSE(stream.next());
}

TEST(ScanStream, SinkDroppedWithoutAnOutcomeEndsTheStreamAsCancelled)
{
    auto [stream, sink] = makeScanStream();
    // The closure owns the sink, so the sink is destroyed with the thread, without finish() having
    // been called.
    std::thread producer([s = std::move(sink)]() mutable { s.send(ScanProgress{}); });
    producer.join();
    EXPECT_TRUE(std::holds_alternative<ScanProgress>(*stream.next()));
    EXPECT_EQ(stream.next(), ScanUpdate(ScanCancelled{}));
    EXPECT_FALSE(stream.next());
}

TEST(ScanStream, ConsumerEndingTheStreamSetsTheCancelFlagAndSilencesTheNotifier)
{
    auto [stream, sink] = makeScanStream();
    int notified = 0;
    stream.setNotifier([&] { ++notified; });
    sink.send(ScanProgress{});
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(sink.isCancelled());
    {
        ScanStream gone = std::move(stream);
    }
    EXPECT_TRUE(sink.isCancelled());
    sink.send(ScanProgress{});
    sink.finish(ScanCancelled{});
    EXPECT_EQ(notified, 1);
}
