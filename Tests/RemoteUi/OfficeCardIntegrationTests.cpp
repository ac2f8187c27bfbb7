// The card's and the share sheet's models against the printer emulator, on a manual clock: what
// each switch-over sends and logs, that `busy` ends on every path, where errors stay, the question
// every 5 s only while shown, the details probe, and the share sheet's invitation, poll, expiry,
// take-back and own mode's failure.
#include "OfficeFixture.h"
#include "Remote/OfficeCardModel.h"
#include "Remote/OfficeRules.h"
#include "Remote/ShareModel.h"
#include "Support/LogCapture.h"
#include "Vtl/VtlClient.h"

namespace vantrel {
namespace {

using namespace vantrel::test;

// Drives an OfficeCardModel against the emulated printer. The user's confirmation is replaced by a
// callback that notes the wanted state in `asked` and returns `answer` at once, so a test picks
// the user's reply by setting `answer` before it calls toggle().
struct Card : OfficeFixture {
    std::vector<bool> asked; // the wanted states the confirmation was asked for
    // The reply the confirmation gives: false goes ahead, true goes ahead and wipes the devices
    // when switching off, and nullopt is a cancel that sends nothing.
    std::optional<bool> answer = false;
    std::unique_ptr<OfficeCardModel> card;

    void make(std::optional<bool> on = true) {
        card = std::make_unique<OfficeCardModel>(driver->remoteFace(), board(on), [this](bool want) {
            asked.push_back(want);
            return answer;
        });
    }
    // The card was built on the driver's remoteFace(), so it has to go before the base TearDown()
    // destroys the driver.
    void TearDown() override {
        card.reset();
        OfficeFixture::TearDown();
    }
    // Both flags are needed: a switch-over is followed by a question, and waiting for the command
    // alone could stop before that question's answer is stored.
    bool idle() const { return !card->busy() && !card->asking(); }
};

// Runs on, off and off+wipe through one card, so each case starts from the state the last one
// left. The third switches off an office that is already off, and 2 must still reach the printer.
TEST_F(Card, SwitchOversSendTheirValueLogTheirLabelAndEndBusy) {
    make(false);
    LogCapture log;
    struct Case {
        bool want;
        std::optional<bool> answer;
        int sent;
        const char* label;
    };
    for (const auto& c :
         {Case{true, false, 1, "on"}, Case{false, false, 0, "off"}, Case{false, true, 2, "off+wipe"}}) {
        answer = c.answer;
        card->toggle(c.want);
        EXPECT_TRUE(card->busy());
        // Sent while the first command is still under way. The confirmation must not be asked
        // again, so `asked` keeps the one entry from the first tap.
        card->toggle(c.want);
        EXPECT_EQ(asked.size(), 1u) << "a tap while busy asks nothing";
        ASSERT_TRUE(settle([&] { return idle(); })) << c.label;
        EXPECT_EQ(office.read(&EmuOffice::sets).back(), c.sent);
        EXPECT_EQ(log.starting("I remote office: ").back(),
                  std::string("I remote office: ") + c.label + " on AABBCCDDEEFF -> done");
        ASSERT_NE(card->answer(), nullptr) << "the follow-up question stored the answer";
        // The emulator sets its state to `value == 1`, so the follow-up RM_GET reports on for a
        // sent 1 and off for 0 and 2.
        EXPECT_EQ(card->on(), c.want);
        EXPECT_EQ(card->error(), "");
        // Emptied for the next case, because the size check above expects exactly one entry per
        // round.
        asked.clear();
    }
    EXPECT_EQ(office.read(&EmuOffice::sets).size(), 3u);

    // With a cancelled confirmation busy must not stay set, and the count of RM_SET values stays
    // at the three from the loop.
    answer.reset(); // Escape
    card->toggle(true);
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(office.read(&EmuOffice::sets).size(), 3u) << "nothing sent";
}

// Two ways for a command to go wrong: the printer answers with a refusal code, or it does not
// answer at all. Busy has to end in both, and the first error must outlive the automatic question
// that follows it.
TEST_F(Card, ARefusalStaysUntilTheUsersNextActionAndAFailureReadsLost) {
    make();
    {
        std::lock_guard guard(office.lock);
        office.setCode = 6;
        // A refused RM_SET leaves the emulator's state alone, so this on is what the follow-up
        // question reports after the failed switch-off.
        office.on = true;
    }
    LogCapture log;
    answer = false;
    card->toggle(false);
    // Waits for the answer as well as for idle, so the error is checked after the follow-up
    // question has succeeded, the moment at which it could wrongly be cleared.
    ASSERT_TRUE(settle([&] { return idle() && card->answer(); }));
    EXPECT_EQ(card->error(), rmText(6)) << "the follow-up question's answer does not clear it";
    EXPECT_EQ(log.starting("I remote office: ").back(), "I remote office: off on AABBCCDDEEFF -> refused 6");
    EXPECT_TRUE(card->on()) << "the printer is still on";
    card->share(false);
    EXPECT_EQ(card->error(), "") << "the user's next action there";

    // The printer gone: the command fails, busy still ends.
    printer->stopListening();
    // Ends the sharing that share(false) began before the next command is tried.
    card->sheetClosed();
    card->toggle(true);
    ASSERT_TRUE(settle([&] { return idle(); }));
    EXPECT_EQ(card->error(), "Could not reach the printer on this network");
    EXPECT_NE(card->answer(), nullptr) << "the last answer stays";
}

// An error from a question behaves differently from one left by a command: the next successful
// answer clears it. The text shown is the one the printer sent with its refusal, and no answer is
// stored from it.
TEST_F(Card, AQuestionsRefusalShowsThePrintersWordsUntilAnAnswer) {
    {
        std::lock_guard guard(office.lock);
        office.refuseGet = true;
    }
    make();
    card->ask(false);
    ASSERT_TRUE(settle([&] { return idle(); }));
    EXPECT_EQ(card->error(), "printing from outside is off");
    EXPECT_EQ(card->answer(), nullptr);
    {
        std::lock_guard guard(office.lock);
        office.refuseGet = false;
        office.on = true;
    }
    card->ask(false);
    ASSERT_TRUE(settle([&] { return idle() && card->answer(); }));
    EXPECT_EQ(card->error(), "");
}

// Showing the card asks at once, and the next question is due 5000 ms later on the manual clock.
// Stepping 4999 and then 1 pins that edge: the count stays 1 after the first step and becomes 2
// after the second.
TEST_F(Card, TheQuestionRunsEveryFiveSecondsOnlyWhileShown) {
    make();
    card->setShown(true);
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 1 && idle(); }));
    step(4999);
    EXPECT_TRUE(settle([&] { return idle(); }));
    EXPECT_EQ(count(EmuType::RM_GET), 1u);
    step(1);
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 2 && idle(); }));
    card->setShown(false);
    // Twelve intervals' worth of time, so a timer that survived setShown(false) would show up in
    // the count.
    step(60'000);
    loop->runUntilIdle();
    EXPECT_EQ(count(EmuType::RM_GET), 2u) << "not on screen: no question";
    card->setShown(true);
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 3 && idle(); }));
}

// Opening the details sends RM_GET with the probe flag, then a plain RM_GET 1500 ms later. The
// payloads tell the two apart: one byte of 1, then nothing.
TEST_F(Card, OpeningTheDetailsProbesThenAsksAgainAfterASecondAndAHalf) {
    {
        std::lock_guard guard(office.lock);
        office.on = true;
        office.health = RmHealth{120, 300, 900, 1'799'999'000, 0, 0, RmDropReason::none, "", "SIN"};
    }
    make();
    card->openDetails();
    EXPECT_TRUE(card->details());
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 1 && idle(); }));
    EXPECT_EQ(printer->received().back().payload, Bytes{1}) << "the probe flag";
    step(1500);
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 2 && idle(); }));
    EXPECT_TRUE(printer->received().back().payload.empty());
    // The same call closes the details when they are open.
    card->openDetails();
    EXPECT_FALSE(card->details());
}

TEST_F(Card, DeviceCommandsGoThroughTheRunner) {
    make();
    // Eight different bytes, so a shifted or reordered fingerprint would not compare equal to the
    // one sent.
    const RmFingerprint fp{1, 2, 3, 4, 5, 6, 7, 8};
    card->userAct("block",
                  [fp](VtlClient& c) { return c.rmDevice(RmDeviceAction::block, fp, RmDuration::cancel); });
    // Device commands do not set busy, so idle() could hold before the command arrives. The
    // emulator's record is what shows that it did.
    ASSERT_TRUE(settle([&] { return !office.read(&EmuOffice::deviceOps).empty() && idle(); }));
    EXPECT_EQ(office.read(&EmuOffice::deviceOps).front(), (std::pair<int, RmFingerprint>{3, fp}));
    EXPECT_FALSE(card->busy()) << "device commands leave busy alone";
}

// The second sheetClosed() finds no open sheet and must not add a question, so the count is
// checked again after the loop has run dry.
TEST_F(Card, ClosingTheShareSheetAsksOnce) {
    make();
    card->share(false);
    EXPECT_TRUE(card->sharing());
    card->sheetClosed();
    card->sheetClosed();
    ASSERT_TRUE(settle([&] { return idle() && count(EmuType::RM_GET) == 1; }));
    loop->runUntilIdle();
    EXPECT_EQ(count(EmuType::RM_GET), 1u);
}

// Drives a ShareModel against the same emulated office. As with the card, the sheet goes before
// the driver it was built on.
struct Share : OfficeFixture {
    std::unique_ptr<ShareModel> sheet;
    void TearDown() override {
        sheet.reset();
        OfficeFixture::TearDown();
    }
    std::vector<int> invites() const { return office.read(&EmuOffice::invites); }
};

// Follows one invitation from a double click to the joined device. The sheet polls with RM_GET
// every 1500 ms and ends the offer when a join in the answer carries the start of its own code.
TEST_F(Share, AnInvitationIsOfferedPolledAndTakenByADevice) {
    LogCapture log;
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->setDur(2);
    sheet->make();
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->link().empty(); }));
    EXPECT_EQ(invites(), std::vector<int>{2}) << "one invitation for a double click";
    EXPECT_TRUE(RemoteWire::parseInvite(sheet->link())) << "the web link of the invitation";
    // The printer keeps the code for 180 s and the sheet offers it for 2 s less: 180'000 - 2'000 =
    // 178'000 ms.
    EXPECT_EQ(sheet->leftMs(), 178'000);
    EXPECT_EQ(driver->invites().remembered(), 1u);

    step(1500);
    ASSERT_TRUE(settle([&] { return count(EmuType::RM_GET) == 1 && !sheet->polling(); }))
        << count(EmuType::RM_GET);
    EXPECT_FALSE(sheet->joined());
    {
        std::lock_guard guard(office.lock);
        RmDevice d;
        d.fp = {9};
        d.name = "Ana's phone";
        office.devices = {d};
        // A join made with another code comes first in the list, so a sheet that took any join as
        // its own would report the wrong one.
        RmJoin other{1, {8}, 0, {1, 2, 3, 4}};
        // The last four bytes equal the first four of `office.code`, which is how the join is
        // matched. Fingerprint 9 leads to the device's name, and an end 3600 s after the printer's
        // time reads as "1 hour".
        RmJoin mine{2, {9}, office.now + 3600, {0x5A, 0x11, 0x22, 0x33}};
        office.lastJoins = {other, mine};
    }
    step(1500);
    ASSERT_TRUE(settle([&] { return sheet->joined().has_value(); }));
    EXPECT_EQ(*sheet->joined(), (ShareModel::Joined{"Ana's phone", "1 hour"}));
    EXPECT_TRUE(sheet->link().empty());
    EXPECT_EQ(driver->notices().all().size(), 1u) << "the tracker raised the notice";
    sheet->takeBack();
    sheet.reset();
    loop->runUntilIdle();
    EXPECT_EQ(invites(), std::vector<int>{2}) << "closed after the join: nothing taken back";
    // The hex form of those four code bytes, which must not appear in the log.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("5a112233"), std::string::npos) << line;
}

// The sheet closed before the device joined: the driver's published records carry the printer's
// growing event counter, the tracker asks the printer once and raises the notice.
TEST_F(Share, AJoinAfterTheSheetClosedStillRaisesTheNotice) {
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->link().empty(); }));
    sheet->takeBack();
    sheet.reset();
    ASSERT_TRUE(settle([&] { return invites().size() == 2; }));
    // The counter stands at 4 before the join exists and rises to 5 once the emulator can report
    // it, so the question set off by the rise finds the join. Publishing 5 before filling
    // `lastJoins` could make the tracker ask too early.
    auto record = board();
    record.remoteEvents = 4;
    driver->publish(record);
    {
        std::lock_guard guard(office.lock);
        RmDevice d;
        d.fp = {9};
        d.name = "Ana's phone";
        office.devices = {d};
        office.lastJoins = {RmJoin{7, {9}, 0, {0x5A, 0x11, 0x22, 0x33}}};
    }
    record.remoteEvents = 5;
    driver->publish(record);
    ASSERT_TRUE(settle([&] { return !driver->notices().all().empty(); }));
    EXPECT_EQ(count(EmuType::RM_GET), 1u);
    const auto notice = driver->notices().all().front();
    EXPECT_EQ(notice.jobName, "Ana's phone");
    EXPECT_EQ(notice.serial, officeSerial);
    // The join above used up the remembered invitation, so a further rise to 6 has nothing to look
    // for.
    record.remoteEvents = 6;
    driver->publish(record);
    loop->runUntilIdle();
    EXPECT_EQ(count(EmuType::RM_GET), 1u) << "no invitation left to match";
}

// Two takeBack() calls and then the destructor each have the chance to send a take-back. The
// recorded list must hold the one invitation (1) and a single 0.
TEST_F(Share, ClosingWhileOfferingTakesTheCodeBackOnce) {
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->link().empty(); }));
    sheet->takeBack();
    sheet->takeBack();
    sheet.reset();
    ASSERT_TRUE(settle([&] { return invites().size() == 2; }));
    EXPECT_EQ(invites(), (std::vector<int>{1, 0}));
}

TEST_F(Share, ACodeRunsOutBeforeThePrinterDropsIt) {
    {
        std::lock_guard guard(office.lock);
        office.lifeS = 17;
    }
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->link().empty(); }));
    // 17 s at the printer less the 2 s margin leaves 15 s on offer.
    EXPECT_EQ(sheet->leftMs(), 15'000);
    // 29 steps of 500 ms come to 14'500, so the link must still be there. The step after the loop
    // reaches 15'000 and ends it. Each poll is allowed to finish before the clock moves on.
    for (int i = 0; i < 29; ++i) {
        step(500);
        ASSERT_TRUE(settle([&] { return !sheet->polling(); }));
    }
    EXPECT_FALSE(sheet->link().empty());
    step(500);
    ASSERT_TRUE(settle([&] { return sheet->expired(); }));
    EXPECT_TRUE(sheet->link().empty());
    sheet.reset();
    loop->runUntilIdle();
    EXPECT_EQ(invites(), std::vector<int>{1}) << "no take-back after expiry";

    {
        std::lock_guard guard(office.lock);
        // With the margin taken off, no time is left to offer the code, so the sheet goes straight
        // to expired.
        office.lifeS = 0;
    }
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->make();
    ASSERT_TRUE(settle([&] { return sheet->expired(); }))
        << "a code the printer keeps for 0 s is never offered";
}

// Shows that `making` ends on a refusal and on a lost printer alike, and that the second message
// replaces the first.
TEST_F(Share, ARefusalOrALostPrinterShowsUnderTheButtons) {
    {
        std::lock_guard guard(office.lock);
        office.inviteCode = 6;
    }
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), false);
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->making(); }));
    EXPECT_EQ(sheet->msg(), rmText(6));
    printer->stopListening();
    sheet->make();
    ASSERT_TRUE(settle([&] { return !sheet->making(); }));
    EXPECT_EQ(sheet->msg(), "Could not reach the printer on this network");
}

TEST_F(Share, OwnModeJoinsAtOnceAndTakesTheCodeBackWhenTheJoinFails) {
    LogCapture log;
    sheet = std::make_unique<ShareModel>(driver->remoteFace(), board(), true);
    sheet->make();
    // No relay answers here: the join fails, and the unused code goes back to the printer.
    ASSERT_TRUE(settle([&] { return !sheet->making() && invites().size() == 2; }));
    EXPECT_EQ(invites(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(sheet->link().empty()) << "never offered";
    EXPECT_EQ(sheet->msg(), L10n::t("remote.join.unreachable"));
    EXPECT_FALSE(log.starting("I remote: this computer could not take its own invite - ").empty());
    EXPECT_EQ(count(EmuType::RM_GET), 0u) << "no polling in own mode";
}

} // namespace
} // namespace vantrel
