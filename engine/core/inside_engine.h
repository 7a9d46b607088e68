// The session flag that tells code running inside a host callback (a trigger,
// an error callback) that it was called back from the engine. TDataSession
// derives from TInsideEngineFlag; TInsideEngineScope sets the flag for the
// length of a callback and restores it afterwards, also when the callback
// raises.
#pragma once

namespace nimbra {

class TInsideEngineFlag {
 public:
  virtual ~TInsideEngineFlag() = default;
  bool InsideEngine() const { return FInsideEngine; }
  void SetInsideEngine(bool Value) {
    if (Value == FInsideEngine) return;
    FInsideEngine = Value;
    InsideEngineChanged(Value);
  }

 protected:
  // Runs after every change of the flag.
  virtual void InsideEngineChanged(bool /*Value*/) {}

 private:
  bool FInsideEngine = false;
};

class TInsideEngineScope {
 public:
  // A nil session is allowed and left alone.
  explicit TInsideEngineScope(TInsideEngineFlag* Session)
      : session_(Session), was_inside_(Session != nullptr && Session->InsideEngine()) {
    if (session_ != nullptr) session_->SetInsideEngine(true);
  }
  ~TInsideEngineScope() {
    if (session_ != nullptr && !was_inside_) session_->SetInsideEngine(false);
  }
  TInsideEngineScope(const TInsideEngineScope&) = delete;
  TInsideEngineScope& operator=(const TInsideEngineScope&) = delete;

 private:
  TInsideEngineFlag* session_;
  bool was_inside_;
};

}  // namespace nimbra
