#pragma once

// Services reach pages as shared handles guarded by a mutex: the root offers each one once, and a
// page takes the handle by the service's type and calls one operation through `write()`:
//
//     provide_arc_context([] { return GlassesService::create(); });     // the root, first render
//     auto glasses = use_arc_context<GlassesService>();                 // any page below it
//     glasses.write()->set_listener(std::move(sender));
//
// UI thread only; the handles themselves may travel to any thread.

#include <runtime/shared.hpp>
#include <ui/hooks.hpp>

#include <type_traits>
#include <utility>

namespace zelo_orbyx::hooks {

template<typename T>
using SharedHandle = zo::runtime::Shared<T>;

// Makes the service with `make()` on the first render and offers its handle under the service's type.
template<typename F>
auto provide_arc_context(F&& make)
{
    using T = std::decay_t<std::invoke_result_t<F&>>;
    return zo::ui::provide_context([&] { return SharedHandle<T>(std::forward<F>(make)()); });
}

// The handle of the service of type T offered by an ancestor; a missing one stops the program,
// naming the type.
template<typename T>
SharedHandle<T> use_arc_context()
{
    return zo::ui::use_context<SharedHandle<T>>();
}

}
