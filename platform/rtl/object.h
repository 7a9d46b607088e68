// The common root of objects that lists and other containers may own: owning
// containers delete them through this virtual destructor.
#pragma once

namespace plat {

class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace plat
