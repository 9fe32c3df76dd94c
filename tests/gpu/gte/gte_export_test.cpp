// Generated libraries resolve the GTE entry points by name from the
// executable: they must be exported, unmangled, from a binary linked like it.
#include "gpu/gte/gte.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

TEST(GteExports, EntryPointsResolveByName) {
    struct {
        const char* name;
        void* address;
    } entries[] = {
        {"gte_execute", reinterpret_cast<void*>(&gte_execute)},
        {"gte_read_data", reinterpret_cast<void*>(&gte_read_data)},
        {"gte_write_data", reinterpret_cast<void*>(&gte_write_data)},
        {"gte_read_ctrl", reinterpret_cast<void*>(&gte_read_ctrl)},
        {"gte_write_ctrl", reinterpret_cast<void*>(&gte_write_ctrl)},
        {"gte_canonicalize_cpu_state", reinterpret_cast<void*>(&gte_canonicalize_cpu_state)},
    };
    void* self = dlopen(nullptr, RTLD_NOW);
    ASSERT_NE(self, nullptr) << dlerror();
    for (auto e : entries)
        EXPECT_EQ(dlsym(self, e.name), e.address) << e.name;
    dlclose(self);
}
