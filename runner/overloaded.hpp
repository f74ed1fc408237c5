// A visitor made of lambdas, for std::visit over the outcome and event variants.
#pragma once

namespace kestro::runner {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out: not every compiler the fuzz build uses deduces aggregate bases by itself.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace kestro::runner
