// available_parallelism: the affinity mask, bounded by a cgroup CPU quota.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "runtime/threads/thread.hpp"

namespace kestro::runtime {

namespace {

std::optional<std::size_t> affinity_count() {
    // Start at 1024 processors and grow while the kernel's mask is larger than ours.
    for (std::size_t cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? std::optional<std::size_t>(static_cast<std::size_t>(count))
                             : std::nullopt;
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// With plain reads: a file stream sets up a locale and buffers for each of these small files,
// which is most of what counting costs at start-up.
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<long long> parse_integer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    long long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Parsing goes without allocations: /proc/self/mountinfo has a line per mount, and each would
// otherwise cost a vector per field list.

// The `index`-th of the fields that `separator` divides `text` into, when there are that many.
std::optional<std::string_view> field(std::string_view text, char separator, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return text.substr(start, text.find(separator, start) - start);
}

bool has_field(std::string_view list, char separator, std::string_view wanted) {
    for (std::size_t i = 0;; ++i) {
        const auto candidate = field(list, separator, i);
        if (!candidate) {
            return false;
        }
        if (*candidate == wanted) {
            return true;
        }
    }
}

// Calls `on_line` with each line until it returns true.
template <typename OnLine>
void find_line(std::string_view text, OnLine on_line) {
    while (true) {
        const std::size_t end = text.find('\n');
        if (on_line(text.substr(0, end)) || end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

struct CgroupMount {
    std::string_view root;   // the cgroup path mounted there
    std::string_view point;  // where it is mounted
};

// The mount of the cgroup2 hierarchy (version 2) or of the v1 hierarchy with the cpu controller,
// from /proc/self/mountinfo: "id parent dev root point options ... - fstype source superopts".
std::optional<CgroupMount> find_cgroup_mount(bool version2, std::string_view mountinfo) {
    std::optional<CgroupMount> found;
    find_line(mountinfo, [&](std::string_view line) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) {
            return false;
        }
        const std::string_view head = line.substr(0, dash);
        const std::string_view tail = line.substr(dash + 3);
        const auto root = field(head, ' ', 3);
        const auto point = field(head, ' ', 4);
        const auto type = field(tail, ' ', 0);
        const auto options = field(tail, ' ', 2);
        if (!root || !point || !type || !options) {
            return false;
        }
        if (version2 ? *type == "cgroup2" : *type == "cgroup" && has_field(*options, ',', "cpu")) {
            found = CgroupMount{*root, *point};
        }
        return found.has_value();
    });
    return found;
}

// This process's path in the hierarchy from /proc/self/cgroup ("0::path" for version 2,
// "N:controllers:path" for version 1), made relative to the mount's root.
std::optional<std::string_view> cgroup_path(bool version2, const CgroupMount& mount,
                                            std::string_view cgroups) {
    std::optional<std::string_view> found;
    find_line(cgroups, [&](std::string_view line) {
        const auto id = field(line, ':', 0);
        const auto controllers = field(line, ':', 1);
        if (!field(line, ':', 2)) {
            return false;
        }
        const bool matches =
            version2 ? *id == "0" && controllers->empty() : has_field(*controllers, ',', "cpu");
        if (!matches) {
            return false;
        }
        std::string_view path = line.substr(id->size() + controllers->size() + 2);
        if (mount.root != "/" && path.starts_with(mount.root)) {
            path.remove_prefix(mount.root.size());
        }
        found = path;
        return true;
    });
    return found;
}

// The smallest quota of the process's cgroup and its ancestors up to the mount point, from the
// texts of /proc/self/mountinfo and /proc/self/cgroup. Opening a file under /sys/fs/cgroup takes
// some 10 µs, a start-up's worth of other system calls, so a period is read only under a quota.
std::optional<std::size_t> cgroup_quota(bool version2, std::string_view mountinfo,
                                        std::string_view cgroups) {
    std::optional<std::size_t> smallest;
    for (const std::string& dir : detail::quota_directories(version2, mountinfo, cgroups)) {
        std::optional<std::size_t> quota;
        if (version2) {
            if (const auto cpu_max = read_file(dir + "/cpu.max")) {
                quota = detail::quota_processors_v2(*cpu_max);
            }
        } else if (const auto quota_us = read_file(dir + "/cpu.cfs_quota_us");
                   quota_us && parse_integer(*quota_us).value_or(0) > 0) {
            if (const auto period_us = read_file(dir + "/cpu.cfs_period_us")) {
                quota = detail::quota_processors_v1(*quota_us, *period_us);
            }
        }
        if (quota && (!smallest || *quota < *smallest)) {
            smallest = quota;
        }
    }
    return smallest;
}

std::optional<std::size_t> quota_from(std::optional<long long> quota,
                                      std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt;
    }
    return std::max<std::size_t>(1, static_cast<std::size_t>(*quota / *period));
}

}  // namespace

namespace detail {

std::vector<std::string> quota_directories(bool version2, std::string_view mountinfo,
                                           std::string_view cgroups) {
    const auto mount = find_cgroup_mount(version2, mountinfo);
    if (!mount) {
        return {};
    }
    const auto path = cgroup_path(version2, *mount, cgroups);
    if (!path) {
        return {};
    }
    return quota_directories(mount->point, *path);
}

std::vector<std::string> quota_directories(std::string_view mount_point, std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::vector<std::string> directories;
    std::string dir = std::string(mount_point) + std::string(path);
    while (true) {
        directories.push_back(dir);
        if (dir.size() <= mount_point.size()) {
            return directories;
        }
        dir.erase(dir.rfind('/'));
        // "a//b" names the same directory as "a/b".
        while (dir.size() > mount_point.size() && dir.back() == '/') {
            dir.pop_back();
        }
    }
}

std::optional<std::size_t> quota_processors_v2(std::string_view cpu_max) {
    const auto quota = field(cpu_max, ' ', 0);
    const auto period = field(cpu_max, ' ', 1);
    if (!period || field(cpu_max, ' ', 2) || *quota == "max") {
        return std::nullopt;
    }
    return quota_from(parse_integer(*quota), parse_integer(*period));
}

std::optional<std::size_t> quota_processors_v1(std::string_view quota_us,
                                               std::string_view period_us) {
    return quota_from(parse_integer(quota_us), parse_integer(period_us));
}

}  // namespace detail

std::optional<std::size_t> available_parallelism() {
    std::optional<std::size_t> count = affinity_count();
    if (!count) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online <= 0) {
            return std::nullopt;
        }
        count = static_cast<std::size_t>(online);
    }
    // Each file is read once for both versions of the hierarchy.
    const auto mountinfo = read_file("/proc/self/mountinfo");
    const auto cgroups = read_file("/proc/self/cgroup");
    std::optional<std::size_t> quota;
    if (mountinfo && cgroups) {
        quota = cgroup_quota(true, *mountinfo, *cgroups);
        if (!quota) {
            quota = cgroup_quota(false, *mountinfo, *cgroups);
        }
    }
    if (quota && *quota < *count) {
        count = quota;
    }
    return count;
}

}  // namespace kestro::runtime
