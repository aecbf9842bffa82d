#include <runtime/shared.hpp>

#include <cstdio>
#include <cstdlib>

namespace zo::runtime::detail {

void abort_poisoned()
{
    std::fputs("Mutex poisoned\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}
