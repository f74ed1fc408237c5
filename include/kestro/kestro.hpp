// The one include for writing tests: declarations and attributes, checks, checked arithmetic,
// panics, skips, threads, benchmarks and running the tests from a main of your own.
#pragma once

#include "kestro/bench.hpp"
#include "kestro/checked.hpp"
#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"
#include "kestro/fixtures.hpp"
#include "kestro/panic.hpp"
#include "kestro/run.hpp"
#include "kestro/skip.hpp"
#include "kestro/tables.hpp"
#include "kestro/thread.hpp"
