// An Action's alternative by its type's name ("KickAll"), for test tables and failure
// messages: the compiler's name of the type, so a new Action needs no entry here.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <variant>

#include "core/action.hpp"

namespace qv_launcher::testing {

inline std::string action_name(const Action& action) {
  return std::visit(
      [](const auto& alternative) {
        int status = 0;
        const std::unique_ptr<char, decltype(&std::free)> full(
            abi::__cxa_demangle(typeid(alternative).name(), nullptr, nullptr, &status), &std::free);
        const std::string name = status == 0 ? full.get() : typeid(alternative).name();
        return name.substr(name.rfind(':') + 1);  // rfind gives npos + 1 == 0 when unqualified
      },
      action);
}

}  // namespace qv_launcher::testing
