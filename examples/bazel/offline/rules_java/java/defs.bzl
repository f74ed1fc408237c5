# The Java rules under the names rules_java gives them, forwarding to the rules built into Bazel.
# Nothing here builds Java: Bazel's own tools packages load these names while they are read.
java_binary = native.java_binary
java_import = native.java_import
java_library = native.java_library
java_proto_library = native.java_proto_library
java_runtime = native.java_runtime
java_test = native.java_test
java_toolchain = native.java_toolchain
