# The protocol buffer rules under the names rules_proto gives them, forwarding to the rules built
# into Bazel; Bazel's own tools packages load these names while they are read.
ProtoInfo = ProtoInfo
proto_lang_toolchain = native.proto_lang_toolchain
proto_library = native.proto_library
