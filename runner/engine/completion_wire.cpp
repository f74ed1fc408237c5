/*
 * Turns requests, reports and wait statuses into byte strings and back. Each decoder reads its
 * fields through Reader in the order the encoder appended them, so both sides of a message must
 * change together. Reader stays failed after a short read, which lets a decoder read a whole
 * message and check ok() once before it uses the values. A request must fill its bytes exactly,
 * while outcome bytes are a sequence of tagged records read until one cannot be decoded.
 */
#include "runner/engine/completion_wire.hpp"

#include <array>
#include <cstring>

namespace kestro::runner::wire {
namespace {

constexpr char report_tag = 'C';
constexpr char status_tag = 'S';

// Low byte first whatever the host's byte order: 258 becomes the bytes 2, 1 and six zeros.
void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}
void put_text(std::string& out, std::string_view text) {
    put_u64(out, text.size());
    out.append(text);
}
// A negative count wraps to a large unsigned value here, and nanos() casts it back unchanged.
void put_nanos(std::string& out, std::chrono::nanoseconds value) {
    put_u64(out, static_cast<std::uint64_t>(value.count()));
}

// Reads from the front of its view; any read past the end leaves it failed for good.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    bool at_end() const { return bytes_.empty(); }
    // A failed read gives 0, the same as a real 0, so callers must consult ok() before they trust
    // the value.
    std::uint64_t u64() {
        if (!take(8)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
            // set the higher bits too.
            value |= std::uint64_t{static_cast<unsigned char>(taken_[i])} << (8 * i);
        }
        return value;
    }
    std::uint8_t u8() { return take(1) ? static_cast<std::uint8_t>(taken_[0]) : 0; }
    std::string text() {
        const std::uint64_t size = u64();
        // The length comes from the input: 10 with only 4 bytes left fails the reader before a
        // string is built.
        if (!ok_ || size > bytes_.size()) {
            ok_ = false;
            return {};
        }
        take(size);
        return std::string(taken_);
    }
    std::chrono::nanoseconds nanos() {
        return std::chrono::nanoseconds(static_cast<std::int64_t>(u64()));
    }

  private:
    // A failed take consumes nothing but blocks later reads: with 5 bytes left, u64() fails, and a
    // u8() after it fails too. taken_ points into the caller's bytes and holds only until the next
    // successful take.
    bool take(std::size_t size) {
        if (!ok_ || bytes_.size() < size) {
            ok_ = false;
            return false;
        }
        taken_ = bytes_.substr(0, size);
        bytes_.remove_prefix(size);
        return true;
    }
    std::string_view bytes_;
    std::string_view taken_;
    bool ok_ = true;
};

void put_limits(std::string& out, const TimeLimits& limits) {
    put_nanos(out, limits.warn_after);
    put_nanos(out, limits.critical_after);
}
TimeLimits get_limits(Reader& in) {
    const auto warn = in.nanos();
    return TimeLimits{warn, in.nanos()};
}

}  // namespace

// The limits follow only when the presence byte is 1. The name "a" without timing takes 8 + 1 + 1
// + 1 = 11 bytes; timing adds 1 + 3 * 16 = 49.
std::string encode(const Request& request) {
    std::string out;
    put_text(out, request.name);
    out.push_back(request.bench_as_test ? 1 : 0);
    out.push_back(request.timing ? 1 : 0);
    if (request.timing) {
        out.push_back(request.timing->fail_on_excess ? 1 : 0);
        put_limits(out, request.timing->unit_limits);
        put_limits(out, request.timing->integration_limits);
        put_limits(out, request.timing->doc_limits);
    }
    return out;
}

std::optional<Request> decode_request(std::string_view bytes) {
    Reader in(bytes);
    Request request;
    request.name = in.text();
    request.bench_as_test = in.u8() != 0;
    if (in.u8() != 0) {
        TimingOptions timing;
        timing.fail_on_excess = in.u8() != 0;
        timing.unit_limits = get_limits(in);
        timing.integration_limits = get_limits(in);
        timing.doc_limits = get_limits(in);
        request.timing = timing;
    }
    // Leftover bytes refuse the request just as missing ones do.
    if (!in.ok() || !in.at_end()) {
        return std::nullopt;
    }
    return request;
}

std::string encode_report(const Report& report) {
    std::string out(1, report_tag);
    // The outcome travels as its variant index, so reordering the alternatives of TestOutcome
    // means changing the case numbers in decode_records.
    out.push_back(static_cast<char>(report.outcome.index()));
    // The text of a failure's message, or of a skip's reason (with a byte telling whether there
    // is one).
    const auto* with_message = std::get_if<outcome::FailedWithMessage>(&report.outcome);
    const bool has_reason = report.skip_reason.has_value();
    put_text(out, with_message != nullptr ? std::string_view(with_message->message)
                  : has_reason            ? std::string_view(*report.skip_reason)
                                          : std::string_view());
    out.push_back(has_reason ? 1 : 0);
    out.push_back(report.exec_time ? 1 : 0);
    // Written even when there is no time, to keep the layout fixed; the byte before it tells a
    // measured zero from none.
    put_nanos(out, report.exec_time.value_or(Duration{}));
    put_u64(out, static_cast<std::uint64_t>(report.writer));
    put_text(out, report.undelivered);
    return out;
}

std::string encode_status(int wait_status) {
    std::string out(1, status_tag);
    // Going through 32 bits keeps a negative int from being sign-extended to 64.
    put_u64(out, static_cast<std::uint32_t>(wait_status));
    return out;
}

OutcomeRecords decode_records(std::string_view bytes, pid_t writer) {
    OutcomeRecords records;
    Reader in(bytes);
    while (in.ok() && !in.at_end()) {
        const char tag = static_cast<char>(in.u8());
        if (tag == status_tag) {
            const auto status = static_cast<std::uint32_t>(in.u64());
            if (in.ok()) {
                records.wait_status = static_cast<int>(status);
            }
            // After a status cut short the reader has failed, so the loop condition ends the
            // reading.
            continue;
        }
        if (tag != report_tag) {
            // An unknown tag says nothing about the record's length, so there is no next record to
            // skip to.
            break;
        }
        // All fields are read before any is judged: a report by another writer is then stepped
        // over whole, and the next read starts at a tag.
        const std::uint8_t index = in.u8();
        std::string message = in.text();
        const bool has_reason = in.u8() != 0;
        const bool has_time = in.u8() != 0;
        const Duration time = in.nanos();
        const auto written_by = static_cast<pid_t>(in.u64());
        std::string undelivered = in.text();
        if (!in.ok()) {
            break;
        }
        if (written_by != writer) {
            continue;
        }
        Report report;
        switch (index) {
            case 0:
                report.outcome = outcome::Ok{};
                break;
            case 1:
                report.outcome = outcome::Failed{};
                break;
            case 2:
                report.outcome = outcome::FailedWithMessage{std::move(message)};
                break;
            case 3:
                report.outcome = outcome::Ignored{};
                if (has_reason) {
                    report.skip_reason = std::move(message);
                }
                break;
            case 5:
                report.outcome = outcome::TimedFail{};
                break;
            default:
                // An index without a case, such as 4, ends the reading; records decoded earlier
                // are still returned.
                return records;
        }
        if (has_time) {
            report.exec_time = time;
        }
        report.writer = written_by;
        report.undelivered = std::move(undelivered);
        // A later report by the same writer replaces an earlier one.
        records.report = std::move(report);
    }
    return records;
}

}  // namespace kestro::runner::wire
