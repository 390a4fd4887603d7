// Under the address sanitizer a single allocation above this size is reported as a fault:
// no reader may size an allocation from an outside count it has not checked.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=256:allocator_may_return_null=0"; }
