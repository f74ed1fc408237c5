// The crash path of the report files: the latch between the driver and the signal handler, the
// tests running, and the hook that writes and commits the documents.
#include "runner/report/crash_files.hpp"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <variant>

#include "runner/overloaded.hpp"
#include "runner/report/report.hpp"
#include "runtime/panic/crash_hook.hpp"

namespace kestro::runner {

namespace {

// Bit 1: the driver is in a section. Bit 2: the crash path writes the files.
constexpr unsigned in_section = 1;
constexpr unsigned crashing = 2;
std::atomic<unsigned> latch{0};

void sleep_a_millisecond() {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
}

// Whether the crash path may read: the driver is out of its section, or left it within a
// second (a driver stuck inside, on a lock the crashed thread held, gives up the files).
bool take_latch(bool on_driver_thread) {
    if ((latch.fetch_or(crashing, std::memory_order_acq_rel) & in_section) == 0) {
        return true;
    }
    if (on_driver_thread) {
        return false;  // the driver itself crashed inside its section
    }
    for (int waited = 0; waited < 1000; ++waited) {
        sleep_a_millisecond();
        if ((latch.load(std::memory_order_acquire) & in_section) == 0) {
            return true;
        }
    }
    return false;
}

long thread_id() {
    return ::syscall(SYS_gettid);
}

RunClock::time_point monotonic_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return RunClock::time_point(std::chrono::duration_cast<RunClock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
}

bool has_bytes(const runtime::CaptureBuffer& capture) {
    bool any = false;
    capture.for_each_published_chunk([&](const char*, std::size_t length) { any |= length != 0; });
    return any;
}

}  // namespace

struct CrashFiles::State {
    // Set when armed: a run without report files asks the kernel for neither.
    pid_t pid = 0;
    long driver_thread = 0;
    std::span<ReportFile> files;
    std::vector<const CrashDocument*> documents;
    std::unique_ptr<std::atomic<bool>[]> finishing;
    const RunTally& tally;
    bool selected = false;  // the documents have begun
    std::vector<CrashRunningTest> running;
};

namespace {

std::atomic<CrashFiles::State*> armed{nullptr};

void commit_at_crash(const CrashFiles::State& state, const CrashScene& scene) {
    for (std::size_t i = 0; i < state.files.size(); ++i) {
        if (state.finishing[i].load(std::memory_order_acquire) || state.documents[i] == nullptr) {
            continue;
        }
        const ReportFile& file = state.files[i];
        CrashOut out(file.descriptor());
        state.documents[i]->write_crash(out, scene);
        out.flush();
        if (out.ok() && !file.temporary_path().empty()) {
            (void)::rename(file.temporary_path().c_str(), file.path().c_str());
        }
    }
}

void finish_files_at_crash(const runtime::FatalCrash& crash) noexcept {
    const CrashFiles::State* seen = armed.load(std::memory_order_acquire);
    // A process forked by a test shares the files' descriptors, not their run.
    if (seen == nullptr || seen->pid != ::getpid()) {
        return;
    }
    if (!take_latch(thread_id() == seen->driver_thread)) {
        latch.fetch_and(~crashing, std::memory_order_acq_rel);
        return;
    }
    // Disarming takes a section: holding the latch, what is armed now stays.
    const CrashFiles::State* state = armed.load(std::memory_order_acquire);
    if (state != nullptr && state->selected) {
        std::size_t crashing_index = CrashScene::npos;
        for (std::size_t i = 0; i < state->running.size(); ++i) {
            if (crash.test_tag != 0 && crash_tag(state->running[i].id) == crash.test_tag) {
                crashing_index = i;
            }
        }
        const CrashScene scene{crash.text,     crash.capture, state->running,
                               crashing_index, state->tally,  monotonic_now()};
        commit_at_crash(*state, scene);
    }
    // Should the process go on after all (a handler before ours took the signal), the run
    // goes on without the crash path.
    armed.store(nullptr, std::memory_order_release);
    latch.fetch_and(~crashing, std::memory_order_acq_rel);
}

}  // namespace

void add_crash_message(CrashOut& out, const CrashScene& scene, std::size_t index,
                       CrashEscape escape) {
    if (index == scene.crashing) {
        out.add(scene.text, escape);
        return;
    }
    out.add("the run crashed while this test was running", escape);
    if (scene.crashing == CrashScene::npos) {
        out.add(": ", escape);
        out.add(scene.text, escape);
    }
}

bool shows_crash_output(const CrashScene& scene, std::size_t index) {
    return index == scene.crashing && scene.capture != nullptr && has_bytes(*scene.capture);
}

CrashSection::CrashSection() {
    for (;;) {
        if ((latch.fetch_or(in_section, std::memory_order_acq_rel) & crashing) == 0) {
            return;
        }
        // The files are being written, and the process ends by the signal once they are.
        latch.fetch_and(~in_section, std::memory_order_acq_rel);
        while ((latch.load(std::memory_order_acquire) & crashing) != 0) {
            sleep_a_millisecond();
        }
    }
}

CrashSection::~CrashSection() {
    latch.fetch_and(~in_section, std::memory_order_acq_rel);
}

CrashFiles::CrashFiles(std::span<ReportFile> files, std::vector<const CrashDocument*> documents,
                       const RunTally& tally)
    : state_(new State{.files = files,
                       .documents = std::move(documents),
                       .finishing = std::make_unique<std::atomic<bool>[]>(files.size()),
                       .tally = tally,
                       .selected = false,
                       .running = {}}) {
    if (files.empty()) {
        return;
    }
    state_->pid = ::getpid();
    state_->driver_thread = thread_id();
    runtime::set_crash_hook(&finish_files_at_crash);
    armed.store(state_.get(), std::memory_order_release);
}

CrashFiles::~CrashFiles() {
    const CrashSection section;
    State* expected = state_.get();
    armed.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void CrashFiles::on_event(const RunEvent& event) {
    std::vector<CrashRunningTest>& running = state_->running;
    const auto ended = [&](std::size_t id) {
        std::erase_if(running, [&](const CrashRunningTest& test) { return test.id == id; });
    };
    std::visit(Overloaded{
                   [&](const event::Selected&) { state_->selected = true; },
                   [&](const event::Started& started) {
                       running.push_back(CrashRunningTest{started.id, started.test_case.name.text,
                                                          RunClock::now()});
                   },
                   [&](const event::Completed& completed) { ended(completed.completion.id); },
                   [&](const event::Interrupted& interrupted) {
                       for (const TestCompletion& completion : interrupted.running) {
                           ended(completion.id);
                       }
                   },
                   [](const auto&) {},
               },
               event);
}

void CrashFiles::finishing(std::size_t file_index) {
    const CrashSection section;
    state_->finishing[file_index].store(true, std::memory_order_release);
}

}  // namespace kestro::runner
