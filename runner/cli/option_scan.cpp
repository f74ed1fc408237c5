/*
 * Sorts command-line arguments into free arguments and, per table entry, a list of occurrences.
 * One cursor runs over the arguments and is shared with the step that records an option, because
 * an option may consume the argument after it. The first failure ends the scan with a message;
 * repeated options are looked for only once everything has been read. Afterwards the accessors
 * find an entry by its main name and read its list.
 */
#include "runner/cli/option_scan.hpp"

#include <optional>

#include "kestro/panic.hpp"
#include "runner/cli/option_text.hpp"

namespace kestro::runner {
namespace {

// The byte length of the UTF-8 sequence that starts with `lead`. Arguments are valid UTF-8 by
// the time they are scanned, so the lead byte alone tells.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 4;
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
// the comparison.
bool is_single_ascii(std::string_view name) {
    return name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80;
}

std::optional<std::size_t> find_short(std::span<const OptionSpec> table, std::string_view name) {
    if (!is_single_ascii(name)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        // '\0' marks an entry without a short name, so it must not match a name that is itself a
        // zero byte.
        if (table[i].short_name != '\0' && table[i].short_name == name[0]) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> find_long(std::span<const OptionSpec> table, std::string_view name) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        // "--=x" gives an empty name; without the first test it would match an entry that has no
        // long name.
        if (!table[i].long_name.empty() && table[i].long_name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::string unrecognized(std::string_view name) {
    return fill("Unrecognized option: '{}'", name);
}

}  // namespace

// The lists run parallel to the table, index for index. The table is held as a span, not copied,
// so it must outlive this object.
ScannedArguments::ScannedArguments(std::span<const OptionSpec> table)
    : table_(table), occurrences_(table.size()) {}

std::size_t ScannedArguments::index_of(std::string_view name) const {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (main_name(table_[i]) == name) {
            return i;
        }
    }
    // Callers name entries of the fixed table; any other name is a fault in the caller.
    runtime::panic(fill("no option named '{}' in the option table", name));
}

bool ScannedArguments::given(std::string_view name) const {
    // Flags record an empty string for each occurrence, so a non-empty list means "given" for
    // every kind.
    return !occurrences_[index_of(name)].empty();
}

const std::string* ScannedArguments::value(std::string_view name) const {
    const auto& values = occurrences_[index_of(name)];
    // Null means the option did not occur; "--name=" gives a pointer to an empty string instead.
    // The pointer refers into this object.
    return values.empty() ? nullptr : &values.front();
}

const std::vector<std::string>& ScannedArguments::values(std::string_view name) const {
    return occurrences_[index_of(name)];
}

std::expected<ScannedArguments, std::string> scan_arguments(std::span<const std::string> arguments,
                                                            std::span<const OptionSpec> table) {
    ScannedArguments scanned(table);
    std::size_t next = 0;

    // Records one occurrence of the entry named `typed`; the value is attached, or else taken
    // from the next argument whatever it looks like.
    const auto record =
        [&](std::size_t entry, std::string_view typed,
            std::optional<std::string_view> attached) -> std::optional<std::string> {
        if (table[entry].kind == OptionKind::Flag) {
            // Even "--flag=" is refused, since an attached value that is empty still counts as
            // attached.
            if (attached) {
                return fill("Option '{}' does not take an argument", typed);
            }
            scanned.occurrences_[entry].emplace_back();
            return std::nullopt;
        }
        if (attached) {
            scanned.occurrences_[entry].emplace_back(*attached);
            return std::nullopt;
        }
        // `next` is already past the option itself, so reaching the end means no argument is left
        // to take.
        if (next == arguments.size()) {
            return fill("Argument to option '{}' missing", typed);
        }
        // Advancing the shared cursor keeps the main loop from reading this argument again. Even
        // "--" is taken as a value here.
        scanned.occurrences_[entry].push_back(arguments[next++]);
        return std::nullopt;
    };

    while (next < arguments.size()) {
        const std::string_view argument = arguments[next++];
        // An empty argument and a lone "-" are free arguments. The size test also guards the
        // access to the first character.
        if (argument.size() < 2 || argument[0] != '-') {
            scanned.free_.emplace_back(argument);
            continue;
        }
        // Has to come before the prefix test below, which would read it as an option with an empty
        // name.
        if (argument == "--") {
            scanned.free_.insert(scanned.free_.end(), arguments.begin() + next, arguments.end());
            break;
        }
        if (argument.starts_with("--")) {
            const std::string_view body = argument.substr(2);
            const auto equals = body.find('=');
            // Only the first "=" splits: "--name=a=b" has the value "a=b". Without one, substr
            // takes the whole body.
            const std::string_view name = body.substr(0, equals);
            std::optional<std::string_view> attached;
            if (equals != std::string_view::npos) {
                attached = body.substr(equals + 1);
            }
            // A single ASCII character after two dashes is looked up as a short name, so "--x"
            // means the same as "-x".
            const auto entry =
                is_single_ascii(name) ? find_short(table, name) : find_long(table, name);
            if (!entry) {
                return std::unexpected(unrecognized(name));
            }
            if (auto failure = record(*entry, name, attached)) {
                return std::unexpected(std::move(*failure));
            }
            continue;
        }
        // A group of short options: flags in turn, until one that takes a value swallows the
        // rest of the group as its value.
        std::size_t at = 1;
        while (at < argument.size()) {
            const std::size_t length = sequence_length(static_cast<unsigned char>(argument[at]));
            const std::string_view name = argument.substr(at, length);
            // Advanced before the lookup, so that what remains from `at` is exactly the text
            // behind this name.
            at += length;
            const auto entry = find_short(table, name);
            if (!entry) {
                return std::unexpected(unrecognized(name));
            }
            if (table[*entry].kind == OptionKind::Flag) {
                scanned.occurrences_[*entry].emplace_back();
                continue;
            }
            std::optional<std::string_view> attached;
            // If b takes a value and a is a flag, "-abfoo" gives b "foo", and "-ab" leaves this
            // unset so that the next argument is taken. An "=" is not stripped: "-b=4" gives "=4".
            if (at < argument.size()) {
                attached = argument.substr(at);
            }
            if (auto failure = record(*entry, name, attached)) {
                return std::unexpected(std::move(*failure));
            }
            break;
        }
    }

    // Flags are covered too, so giving one twice is refused. With several repeated options, the
    // one earliest in the table is reported.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].kind != OptionKind::Multi && scanned.occurrences_[i].size() > 1) {
            return std::unexpected(fill("Option '{}' given more than once", main_name(table[i])));
        }
    }
    return scanned;
}

}  // namespace kestro::runner
