// One visitor made of several lambdas, for std::visit over a variant:
//
//   std::visit(base::Overloaded{[](const A& a) { ... }, [](const B& b) { ... }}, value);
#pragma once

namespace corvane::base {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace corvane::base
