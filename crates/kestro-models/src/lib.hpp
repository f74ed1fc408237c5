// kestro_models: model definitions for the SigLIP vision encoder.
#pragma once

#include <cstdint>

namespace kestro_models {

// The hyper-parameters that fix the shape of the vision encoder. A plain value: whoever builds
// one sets every field; nothing is checked when it is built.
//
// Its patch grid: the patch embedding is a convolution whose kernel and stride are both
// patch_size, without padding, so there are image_size / patch_size patches per side (the
// remainder of the image at the far edges belongs to no patch) and their square in all.
struct SiglipVisionConfig {
    std::uint64_t hidden_size;
    std::uint64_t image_size;
    std::uint64_t intermediate_size;
    float layer_norm_eps;
    std::uint64_t num_attention_heads;
    std::uint64_t num_channels;
    std::uint64_t num_hidden_layers;
    std::uint64_t patch_size;
};

}  // namespace kestro_models
