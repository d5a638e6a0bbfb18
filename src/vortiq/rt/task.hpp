// The coroutine type every task of the program uses.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace vortiq::rt {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace vortiq::rt
