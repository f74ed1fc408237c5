// The one include for writing tests: declarations and attributes, checks, checked arithmetic,
// panics, skips, threads and benchmarks.
#pragma once

#include "kestro/bench.hpp"
#include "kestro/checked.hpp"
#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/fixtures.hpp"
#include "kestro/numbered_names.hpp"
#include "kestro/panic.hpp"
#include "kestro/skip.hpp"
#include "kestro/tables.hpp"
#include "kestro/thread.hpp"
