#pragma once

#include <memory>
#include <string>

namespace tvx::device {

// One row of a list view: a caption and sub-items. Destroying the row removes it from its view.
class TListItem {
 public:
  virtual ~TListItem() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual int SubItemCount() const = 0;
  virtual std::string SubItem(int index) const = 0;
  virtual void SetSubItem(int index, const std::string& text) = 0;
  virtual void AddSubItem(const std::string& text) = 0;
  // What the row stands for (the sector).
  virtual void SetData(const void* data) = 0;
};

// The optional view into which a station's sectors are listed; a front end supplies it.
class TListView {
 public:
  virtual ~TListView() = default;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
  // Removes every row that is left.
  virtual void Clear() = 0;
  virtual std::unique_ptr<TListItem> AddItem() = 0;
};

}  // namespace tvx::device
