// When agent components keep an instance between runs.
//
// A kept instance holds its memories and their image, a few MiB a component, so instances are
// kept only while some work that runs components many times over (the skills list and an
// import's agent set, which ask every agent about every skill) holds a `KeptInstances`; once the
// last one ends, every kept instance is dropped. Without one, each run instantiates afresh.
//
// Thread-safety: any number may live at once, on any threads.
#pragma once

namespace corvane::extension_runtime::engine {

class KeptInstances {
 public:
  KeptInstances();
  ~KeptInstances();
  KeptInstances(const KeptInstances&) = delete;
  KeptInstances& operator=(const KeptInstances&) = delete;

  // Whether one lives now.
  static bool active();
};

}  // namespace corvane::extension_runtime::engine
