// The runner fixture's table (../shared/fixture.md) as the end-to-end tests count it. The table
// is fixed; its size is written here once, and a summary line over the fixture says how many
// test cases a run selected rather than how many it filtered out.
#pragma once

namespace kestro::testing {

// Every entry of build/runner_fixture.
inline constexpr int fixture_size = 235;

// The test cases of the fixture a run with `selected` of them filters out.
constexpr int fixture_filtered_out(int selected) {
    return fixture_size - selected;
}

}  // namespace kestro::testing
