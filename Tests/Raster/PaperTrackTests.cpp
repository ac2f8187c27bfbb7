#include "Raster/PaperTrack.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

PaperReading running(std::int64_t out, std::int64_t sheets, std::string job = "job-1",
                     MachineFault fault = MachineFault::none) {
    return {std::move(job), out, sheets, true, fault};
}

TEST(PaperTrackTest, ASheetIsDrawnInWaitsAndComesOut) {
    PaperTrack track;
    EXPECT_FALSE(track.at(0).moving());
    track.read(running(0, 3), 0);
    EXPECT_EQ(track.at(0).feed, 0.0);
    EXPECT_DOUBLE_EQ(*track.at(0.6).feed, 0.5);
    EXPECT_FALSE(track.at(1.3).moving()); // drawn in, waiting inside
    EXPECT_TRUE(track.inside());

    track.read(running(1, 3), 2);
    PaperScene scene = track.at(2);
    EXPECT_EQ(scene.out, 0.0);
    EXPECT_FALSE(scene.feed);
    EXPECT_FALSE(track.inside());
    EXPECT_FALSE(track.at(2.3).feed); // the next sheet waits for the last to clear
    EXPECT_EQ(track.at(2.4).feed, 0.0);
    EXPECT_DOUBLE_EQ(*track.at(4.5).out, 2.5);
    EXPECT_TRUE(track.at(4.59).out); // out for 2.6 s, then gone
    EXPECT_FALSE(track.at(4.61).out);
}

TEST(PaperTrackTest, AJumpShowsAtMostTwoSheetsAtLeastAnExitApart) {
    PaperTrack track;
    track.read(running(0, 0), 0);
    track.read(running(5, 0), 2); // the sheet inside has waited: the first comes out now
    EXPECT_EQ(track.owed(), 1);
    EXPECT_EQ(track.at(2).out, 0.0);

    std::vector<double> starts{2};
    for (int tick = 1; tick <= 100; ++tick) { // 10 s in steps of 0.1 s
        const double t = 2 + tick * 0.1;
        const auto out = track.at(t).out;
        if (out && *out < 1e-9) {
            starts.push_back(t);
        }
    }
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - starts[0], PaperTrack::exitSeconds - 1e-9);
    EXPECT_EQ(track.owed(), 0);
    EXPECT_EQ(track.seen(), 5);
}

TEST(PaperTrackTest, FaultsAndJobs) {
    PaperTrack track;
    track.read(running(0, 4), 0);
    EXPECT_TRUE(track.inside());
    track.read(running(0, 4, "job-1", MachineFault::jam), 0.5);
    PaperScene scene = track.at(0.5);
    EXPECT_TRUE(scene.stuck);
    EXPECT_FALSE(scene.feed); // the sheet being drawn in left the picture
    EXPECT_FALSE(track.at(5).moving());

    track.read(running(0, 4, "job-1", MachineFault::paper), 6);
    EXPECT_TRUE(track.at(6).trayEmpty);
    EXPECT_FALSE(track.at(6).stuck);

    track.read(running(0, 4, "job-1", MachineFault::warmup), 7);
    EXPECT_EQ(track.at(7).feed, 0.0); // warming up still draws sheets in

    // Another job: its count is taken as already shown.
    track.read(running(3, 9, "job-2"), 8);
    EXPECT_EQ(track.owed(), 0);
    EXPECT_EQ(track.seen(), 3);
    EXPECT_FALSE(track.at(8).out);
    EXPECT_EQ(track.at(8).feed, 0.0);

    // All sheets out, or the job stopped: nothing more is drawn in.
    PaperTrack done;
    done.read(running(2, 2), 0);
    EXPECT_FALSE(done.at(1).moving());
    PaperTrack idle;
    idle.read(PaperReading::none(), 0);
    EXPECT_FALSE(idle.at(1).moving());
    idle.read({"job-3", 0, 0, false, MachineFault::none}, 2);
    EXPECT_FALSE(idle.at(3).moving());
}

} // namespace
} // namespace vantrel
