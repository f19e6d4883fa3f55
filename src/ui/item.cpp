#include "ui/item.h"

namespace gatewright::ui {

tui::ListItem simpleItem::toListItem() const {
  // The filter value is set explicitly so that the list never matches descriptions, whatever its
  // own default becomes.
  return tui::ListItem{id, title, desc, title};
}

}  // namespace gatewright::ui
