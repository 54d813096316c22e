#pragma once

#include <memory>

class QWidget;

namespace app {

// The rule for one axis of one control of a resizable window: the share of
// the window's growth added to the control's first edge (left or top) and
// to its second edge (right or bottom). (0, 0) keeps the control in place,
// (1, 1) moves it with the far edge, (0, 1) stretches it, and (0.5, 0.5)
// keeps it centred in the growth.
class Flex {
 public:
  Flex(float first, float second) : first_(first), second_(second) {}
  virtual ~Flex() = default;

  // A copy on the heap, of the same class.
  virtual std::unique_ptr<Flex> Clone() const = 0;
  // Called once when the layout is measured, with the owner window and its
  // initial client width (horizontal) or height (vertical). Does nothing
  // here; a rule that depends on the window overrides it.
  virtual void Initialise(QWidget* owner, int initialExtent) {}

  float First() const { return first_; }
  float Second() const { return second_; }

 private:
  float first_;
  float second_;
};

class HorizontalFlex : public Flex {
 public:
  using Flex::Flex;
  std::unique_ptr<Flex> Clone() const override { return std::make_unique<HorizontalFlex>(*this); }

  // The shared instances: fixed (0, 0), move (1, 1), stretch (0, 1).
  static const HorizontalFlex& Fixed();
  static const HorizontalFlex& Move();
  static const HorizontalFlex& Stretch();
};

class VerticalFlex : public Flex {
 public:
  using Flex::Flex;
  std::unique_ptr<Flex> Clone() const override { return std::make_unique<VerticalFlex>(*this); }

  static const VerticalFlex& Fixed();
  static const VerticalFlex& Move();
  static const VerticalFlex& Stretch();
};

}  // namespace app
