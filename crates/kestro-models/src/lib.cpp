// The library root of kestro_models and its tests module.
//
// The file reports itself as "crates/kestro-models/src/lib", the library root's path in the
// workspace, and the tests module below is pinned to the lines and columns that the runner's
// reports quote: the test's declaration starts at line 292, column 8, and its two checks at
// column 9 of lines 303 and 304, where the division of each starts at column 20. Keep the layout
// of that block (clang-format is off there) when editing it.
#line 9 "crates/kestro-models/src/lib"
#include "crates/kestro-models/src/lib.hpp"

#include "kestro/checked.hpp"
#include "kestro/checks.hpp"
#include "kestro/declarations.hpp"

// The test executables for the failure reports build this file with a broken reference value.
#ifndef KESTRO_MODELS_REFERENCE_IMAGE_SIZE
#define KESTRO_MODELS_REFERENCE_IMAGE_SIZE 384
#endif
#ifndef KESTRO_MODELS_REFERENCE_PATCH_SIZE
#define KESTRO_MODELS_REFERENCE_PATCH_SIZE 14
#endif

namespace kestro_models::tests {

using kestro::runtime::div;

// clang-format off
#line 292
       KESTRO_TEST(patch_grid_uses_valid_convolution_extent) {
        const SiglipVisionConfig config{
            .hidden_size = 1152,
            .image_size = KESTRO_MODELS_REFERENCE_IMAGE_SIZE,
            .intermediate_size = 4304,
            .layer_norm_eps = 1e-6F,
            .num_attention_heads = 16,
            .num_channels = 3,
            .num_hidden_layers = 27,
            .patch_size = KESTRO_MODELS_REFERENCE_PATCH_SIZE,
        };
        REQUIRE(div(config.image_size, config.patch_size) == 27U);
        REQUIRE(div(config.image_size, config.patch_size).pow(2) == 729U);
    }
// clang-format on

}  // namespace kestro_models::tests
