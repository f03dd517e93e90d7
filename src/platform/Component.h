#pragma once

#include <string>

namespace tvx::platform {

// Root of the objects that are passed as the sender of an event.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A component can be placed on a form: it has an owner and a name, and its behaviour may differ
// while its properties are being streamed in (loading) or while a form designer hosts it.
// Ownership itself is held by the owner's smart pointers, not by this class.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* aOwner) : owner_(aOwner) {}

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool Loading() const { return loading_; }
  bool Designing() const { return designing_; }
  void SetLoading(bool loading) { loading_ = loading; }
  void SetDesigning(bool designing) { designing_ = designing; }
  // Called once all stored properties have been streamed in.
  virtual void Loaded() { loading_ = false; }

 private:
  TComponent* owner_;
  std::string name_;
  bool loading_ = false;
  bool designing_ = false;
};

}  // namespace tvx::platform
