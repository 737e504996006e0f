// The marker library: one exported function with a fixed answer, so that a
// caller can check that the library is present.
namespace brelt {
namespace internal {

__attribute__((visibility("default"))) int brelt_marker_lib_check() { return 1234; }

}  // namespace internal
}  // namespace brelt
