// The page side of batched events: one call into the page at a time carrying every event that is
// ready; a page that falls behind gets the newest "log-line" events and every other event, and
// replies follow the events queued before them. The main loop's queue batches and time-slices.

#include "shell/page_event_outbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core_control/build_progress.h"
#include "host/application.h"
#include "platform/main_queue.h"

namespace veltrin {
namespace {

// A stand-in page that records what reaches its listeners and, when told, holds calls open.
struct FakePage {
    // Each item parsed from a batch is stored as its name, a colon, and its payload re-serialised
    // by dump(), so spacing in the original payload text does not survive; reply callbacks push
    // straight into this vector, so events and replies interleave in the order they reach the
    // page.
    std::vector<std::string> received;  // "name:payload", or "reply:N" for replies
    // Completion callbacks held back while keep_up is false; until finish_open_calls runs them,
    // the outbox sees those calls as still in flight.
    std::vector<std::function<void()>> open_calls;
    // Counts calls into the page, i.e. batches sent, not events.
    size_t calls = 0;
    bool keep_up = true;

    // The returned callback captures this, so the FakePage must outlive the outbox it is handed
    // to.
    PageEventOutbox::Deliver deliver() {
        return [this](std::string batch, std::function<void()> done) {
            ++calls;
            // The batch text must be a JSON array of [name, payload] pairs, the shape
            // BatchTextIsAJsonArrayOfNameAndPayload checks.
            for (const auto& item : nlohmann::json::parse(batch))
                received.push_back(item[0].get<std::string>() + ":" + item[1].dump());
            if (keep_up) {
                // Running done inside the call lets the outbox send its next batch at once, so a
                // page that keeps up has everything before add_events returns.
                done();
            } else {
                open_calls.push_back(std::move(done));
            }
        };
    }
    void finish_open_calls() {
        // The vector is moved out before the loop because a done() can make the outbox deliver
        // again, and with keep_up false that pushes onto open_calls; clear() puts the moved-from
        // vector back into a known empty state.
        auto calls_now = std::move(open_calls);
        open_calls.clear();
        for (auto& done : calls_now)
            done();
    }
};

// Covers the half-open range [from, to), so log_lines(1, 101) yields the payloads 1 to 100.
std::vector<EventMessage> log_lines(int from, int to) {
    std::vector<EventMessage> events;
    for (int i = from; i < to; ++i)
        events.push_back({"log-line", std::to_string(i)});
    return events;
}

TEST(PageEventOutbox, APageThatKeepsUpGetsEveryEventInOrderOneCallPerBatch) {
    FakePage page;
    PageEventOutbox outbox(page.deliver());
    auto first = log_lines(0, 3000);
    outbox.add_events(first);
    std::vector<EventMessage> status{{"veltrin-status-changed", R"({"running":true})"}};
    outbox.add_events(status);
    outbox.add_reply([&] { page.received.push_back("reply:1"); });

    // The 3000 lines go in the call made by the first add_events and the status event in a second
    // call; the reply adds no call, because it runs its own callback rather than going through
    // Deliver.
    EXPECT_EQ(page.calls, 2u);
    // 3000 lines, the status event and the reply.
    ASSERT_EQ(page.received.size(), 3002u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(page.received[i], "log-line:" + std::to_string(i));
    EXPECT_EQ(page.received[3000], R"(veltrin-status-changed:{"running":true})");
    EXPECT_EQ(page.received[3001], "reply:1");
}

TEST(PageEventOutbox, APageThatFallsBehindGetsTheNewestLinesAndEveryOtherEvent) {
    FakePage page;
    page.keep_up = false;
    PageEventOutbox outbox(page.deliver());
    auto first = log_lines(0, 1);
    outbox.add_events(first);  // in flight from now on
    for (int batch = 0; batch < 50; ++batch) {
        auto lines = log_lines(1 + batch * 100, 1 + (batch + 1) * 100);
        outbox.add_events(lines);
        if (batch % 10 == 0) {
            std::vector<EventMessage> other{{"setup-state-changed", std::to_string(batch)}};
            outbox.add_events(other);
        }
    }
    outbox.add_reply([&] { page.received.push_back("reply:1"); });
    // Only the first call was made; everything after it waits, because that call's done never ran.
    EXPECT_EQ(page.calls, 1u);
    // The bound allows twice kMaxWaitingLogLineEvents of lines plus six entries: the five
    // setup-state-changed events and the reply, none of which may be dropped.
    EXPECT_LE(outbox.waiting(), 2u * kMaxWaitingLogLineEvents + 6);

    page.keep_up = true;
    // With keep_up now true, finishing the open call lets the outbox send everything that waited.
    page.finish_open_calls();
    std::vector<std::string> lines, others;
    for (const std::string& item : page.received) {
        if (item.starts_with("log-line:"))
            lines.push_back(item);
        else
            others.push_back(item);
    }
    // The first line went out before the page fell behind; then the newest 1,000.
    ASSERT_EQ(lines.size(), 1u + kMaxWaitingLogLineEvents);
    EXPECT_EQ(lines[0], "log-line:0");
    for (size_t i = 1; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "log-line:" + std::to_string(5001 - kMaxWaitingLogLineEvents + i - 1));
    EXPECT_EQ(others, (std::vector<std::string>{"setup-state-changed:0", "setup-state-changed:10",
                                                "setup-state-changed:20", "setup-state-changed:30",
                                                "setup-state-changed:40", "reply:1"}));
    // The reply was added after every line, so it comes out after all of them, not merely after
    // the other events.
    EXPECT_EQ(page.received.back(), "reply:1");
}

// An unfinished build carries the text "serde" and a finished one an empty string, with the
// finished flag passed in two places; the tests compare only payloads made by this helper.
EventMessage build_progress(uint32_t compiling, bool finished) {
    const BuildProgress progress{compiling, finished ? "" : "serde", 0, 0, finished, finished,
                                 "release"};
    return build_progress_event(progress);
}

// Formats an event the way FakePage records it, parsing and re-dumping the payload so that
// expected and received text match whatever the payload's spacing.
std::string received_text(const EventMessage& event) {
    return event.name + ":" + nlohmann::json::parse(event.payload).dump();
}

TEST(PageEventOutbox, APageThatFallsBehindGetsTheNewestBuildProgressAndAlwaysTheClosingOne) {
    FakePage page;
    page.keep_up = false;
    PageEventOutbox outbox(page.deliver());
    std::vector<EventMessage> first{build_progress(0, false)};
    outbox.add_events(first);  // in flight from now on
    // A flood of "Compiling" lines, with another event now and then.
    for (uint32_t batch = 0; batch < 1000; ++batch) {
        std::vector<EventMessage> events;
        for (uint32_t i = 1; i <= 200; ++i)
            events.push_back(build_progress(batch * 200 + i, false));
        if (batch % 250 == 0)
            events.push_back({"setup-state-changed", std::to_string(batch)});
        outbox.add_events(events);
    }
    std::vector<EventMessage> closing{build_progress(200000, true)};
    outbox.add_events(closing);
    // Despite about 200,000 queued progress events, at most ten entries wait, so running progress
    // replaces older running progress instead of piling up.
    EXPECT_LE(outbox.waiting(), 10u);

    page.keep_up = true;
    page.finish_open_calls();
    const auto progress_text = [](uint32_t compiling, bool finished) {
        return received_text(build_progress(compiling, finished));
    };
    // After the in-flight first event come the four other events in order, then only the newest
    // running event (200000) and the closing one.
    EXPECT_EQ(page.received,
              (std::vector<std::string>{progress_text(0, false), "setup-state-changed:0",
                                        "setup-state-changed:250", "setup-state-changed:500",
                                        "setup-state-changed:750", progress_text(200000, false),
                                        progress_text(200000, true)}));
}

// What a page that fell behind gets of the build-progress events that waited for it. Only the
// mark an event carries decides whether a newer one replaces it, never its text.
TEST(PageEventOutbox, BuildProgressWaitingForAPageThatFellBehind) {
    const EventMessage closing = build_progress(7, true);
    const EventMessage running_3 = build_progress(3, false);
    const EventMessage running_5 = build_progress(5, false);
    const EventMessage next_build_1 = build_progress(1, false);
    const EventMessage next_build_2 = build_progress(2, false);
    // Marked, in a form no text search for the running build's field would find.
    const EventMessage marked_spaced{"build-progress", R"({"finished" : false, "n": 1})", true};
    const EventMessage marked_later{"build-progress", R"({"finished" : false, "n": 2})", true};
    // Not marked, although its text reads like a running build's.
    const EventMessage unmarked{"build-progress", R"({"finished":false,"n":3})", false};
    // waiting is added one event per add_events call while the first call is held open; delivered
    // is what must follow that first call.
    struct Case {
        const char* name;
        std::vector<EventMessage> waiting;
        std::vector<EventMessage> delivered;
    };
    // The second case shows the closing event surviving later running events: running_3 is
    // dropped, while closing and the newest of the next build, next_build_2, both come through.
    const std::vector<Case> cases = {
        {"the newest of a running build, then the closing one",
         {running_3, running_5, closing},
         {running_5, closing}},
        {"the closing one followed by a newer build's progress is not lost",
         {running_3, closing, next_build_1, next_build_2},
         {closing, next_build_2}},
        {"the closing one alone", {closing}, {closing}},
        {"marked events are thinned whatever their text",
         {marked_spaced, marked_later},
         {marked_later}},
        {"unmarked events are kept whatever their text",
         {unmarked, unmarked, running_3},
         {unmarked, unmarked, running_3}},
    };
    // Each case gets a fresh page and outbox, so nothing that waited in one case carries into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePage page;
        page.keep_up = false;
        PageEventOutbox outbox(page.deliver());
        // A non-progress event holds the only call open, so every event of the case waits behind
        // it.
        std::vector<EventMessage> first{{"setup-state-changed", "0"}};
        outbox.add_events(first);  // in flight from now on
        for (const EventMessage& event : c.waiting) {
            std::vector<EventMessage> one{event};
            outbox.add_events(one);
        }
        page.keep_up = true;
        page.finish_open_calls();
        std::vector<std::string> expected{"setup-state-changed:0"};
        for (const EventMessage& event : c.delivered)
            expected.push_back(received_text(event));
        EXPECT_EQ(page.received, expected);
    }
}

// A reply with no queued events ahead of it runs at once, even while a call is still open.
TEST(PageEventOutbox, RepliesWithNothingBeforeThemGoOutAtOnce) {
    FakePage page;
    page.keep_up = false;
    PageEventOutbox outbox(page.deliver());
    auto lines = log_lines(0, 2);
    outbox.add_events(lines);
    // The call in flight was sent before the reply, so the reply need not wait for it.
    outbox.add_reply([&] { page.received.push_back("reply:1"); });
    // The reply ran inside add_reply although the open call's done never ran.
    EXPECT_EQ(page.received.back(), "reply:1");
}

// Each payload is embedded as raw JSON, not as a quoted string: the object keeps its escaped
// quotes and "42" becomes the number 42.
TEST(PageEventOutbox, BatchTextIsAJsonArrayOfNameAndPayload) {
    const std::string text = PageEventOutbox::batch_json(
        {{"log-line", R"({"message":"a \"b\""})"}, {"voice/progress", "42"}});
    EXPECT_EQ(text, R"([["log-line",{"message":"a \"b\""}],["voice/progress",42]])");
}

class MainQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each call of the sink counts as one batch, and payloads are recorded as posted, without
        // re-serialising.
        set_main_loop_event_sink([this](std::vector<EventMessage>& batch) {
            ++batches;
            for (const EventMessage& event : batch)
                seen.push_back(event.name + ":" + event.payload);
        });
    }
    // Resetting the sink means the lambda that captures this fixture is no longer installed once
    // the fixture is gone.
    void TearDown() override { set_main_loop_event_sink({}); }

    // Iterates the default GLib context, blocking until some source is ready, until done() holds
    // or 20 seconds pass; it returns either way, so the assertions after it are what catch a
    // timeout.
    static void run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, TRUE);
    }

    size_t batches = 0;
    std::vector<std::string> seen;
};

TEST_F(MainQueueTest, EventsAndTasksKeepTheirOrderAndReadyEventsComeAsOneBatch) {
    std::thread producer([] {
        for (int i = 0; i < 100; ++i) {
            std::vector<EventMessage> events{{"a", std::to_string(i)}, {"b", std::to_string(i)}};
            // Posted with false, the flag the next test sets only for the log lines it allows to
            // be thinned.
            post_events_to_main_loop(std::move(events), false);
        }
        post_to_main_loop([] {});
    });
    // Joining before the loop runs means every event and the producer's task are already queued
    // when the loop wakes.
    producer.join();
    bool task_ran = false;
    post_to_main_loop([&] {
        seen.push_back("task");
        task_ran = true;
    });
    run_until([&] { return task_ran; });
    // 100 pairs of events plus the final task.
    ASSERT_EQ(seen.size(), 201u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(seen[2 * i], "a:" + std::to_string(i));
        ASSERT_EQ(seen[2 * i + 1], "b:" + std::to_string(i));
    }
    EXPECT_EQ(seen.back(), "task");
    // Everything was waiting when the loop woke: one batch before the empty task, none after.
    EXPECT_EQ(batches, 1u);
}

TEST_F(MainQueueTest, ALongQueueGivesTheLoopItsTurnAndThinsOnlyThinnableEvents) {
    // Tasks that each take a millisecond: a queue of 200 would hold the loop for 200 ms.
    for (int i = 0; i < 200; ++i) {
        post_to_main_loop([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        std::vector<EventMessage> lines;
        for (int j = 0; j < 20; ++j)
            lines.push_back({"log-line", std::to_string(i * 20 + j)});
        post_events_to_main_loop(std::move(lines), true);
    }
    std::vector<EventMessage> other{{"other", "1"}};
    post_events_to_main_loop(std::move(other), false);
    bool done = false;
    post_to_main_loop([&] { done = true; });

    int timer_fires = 0;
    // A 10 ms timer counts how often the loop gets its turn while the queue drains.
    const guint timer = g_timeout_add(
        10,
        [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        },
        &timer_fires);
    run_until([&] { return done; });
    // The timer is removed while timer_fires, whose address the callback holds, still exists.
    g_source_remove(timer);
    EXPECT_GE(timer_fires, 5) << "the queue held the main loop for its whole length";
    ASSERT_GE(seen.size(), 2u);
    // The event posted with false comes out last and intact, and the newest line, 3999, comes just
    // before it.
    EXPECT_EQ(seen.back(), "other:1");
    EXPECT_EQ(seen[seen.size() - 2], "log-line:3999");
    // At most twice the cap of thinnable events, plus the one "other" event, reach the sink.
    EXPECT_LE(seen.size(), 2u * kMaxThinnableEventsInMainQueue + 1);
}

TEST_F(MainQueueTest, AFloodOfBuildProgressIsBoundedAndTheClosingEventKept) {
    // What veltrin-invoke prints comes straight from this queue.
    std::vector<EventMessage> events;
    // 5000 running events, then the closing one, all posted as one batch.
    for (uint32_t i = 1; i <= 5000; ++i)
        events.push_back(build_progress(i, false));
    events.push_back(build_progress(5000, true));
    post_event_batch(std::move(events));
    bool done = false;
    post_to_main_loop([&] { done = true; });
    run_until([&] { return done; });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 2u * kMaxThinnableEventsInMainQueue + 1);
    EXPECT_EQ(seen.back(), "build-progress:" + build_progress(5000, true).payload);
    // The newest running event survives just before the closing one.
    EXPECT_EQ(seen[seen.size() - 2], "build-progress:" + build_progress(5000, false).payload);
}

}  // namespace
}  // namespace veltrin
