#pragma once

// The menus of the terminal UI: the records, the fixed catalog of every menu with its items, the
// option texts the menu prompt shows, and the router that keeps the current menu and the way back.
// Pure data and navigation: nothing here talks to a forge or a terminal.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zil::tui {

// The name of a menu: "main", "pr", "auth_advanced", ...
using State = std::string;

struct MenuItem {
    std::string ID{};        // unique within its menu
    std::string Label{};     // shown to the user
    std::string Desc{};      // one-line description (not shown by the menu loop)
    std::string Action{};    // "navigate", "back", "exit" or an action name for the executor
    std::string Shortcut{};  // one character
};

struct Menu {
    std::string State{};
    std::string Title{};  // the prompt message
    std::vector<MenuItem> Items{};
    // The menu that was current when NavigateTo opened this one; never consulted for going back.
    std::shared_ptr<const Menu> Parent{};
};

class MenuCatalog {
public:
    virtual ~MenuCatalog() = default;
    // A newly built menu for state, or nothing for an unknown state.
    virtual std::optional<Menu> Build(std::string_view state) const = 0;
    // The state a navigation item opens; "main" for any other ID.
    virtual State StateForItemID(std::string_view id) const = 0;
};

// The built-in catalog of nineteen menus.
class staticMenuCatalog final : public MenuCatalog {
public:
    std::optional<Menu> Build(std::string_view state) const override;
    State StateForItemID(std::string_view id) const override;
};

// Every state the static catalog knows, "main" first.
const std::vector<State>& AllStates();

class Router {
public:
    // A router on catalog (the static catalog when null), at "main" with an empty history.
    explicit Router(std::shared_ptr<const MenuCatalog> catalog = nullptr);

    // Opens state's menu, remembering the current one; an unknown state changes nothing.
    void NavigateTo(std::string_view state);
    // Returns to the menu before the last navigation; nothing happens with an empty history.
    void GoBack();
    // The menu shown; null only when the catalog has no "main" menu.
    const Menu* CurrentMenu() const { return currentMenu_.get(); }
    size_t HistoryDepth() const { return history_.size(); }

private:
    std::shared_ptr<const Menu> currentMenu_;
    std::vector<std::shared_ptr<const Menu>> history_;
    std::shared_ptr<const MenuCatalog> catalog_;
};

Router NewRouterWithCatalog(std::shared_ptr<const MenuCatalog> catalog);

// "[<shortcut>] <label>", or the label alone for an item without shortcut and for a back item
// whose shortcut is "0".
std::string optionText(const MenuItem& item);
// The option texts of menu's items, in item order.
std::vector<std::string> buildMenuOptions(const Menu& menu);
// The first item whose option text equals text byte for byte; null when none does.
const MenuItem* findMenuItemByLabel(const std::vector<MenuItem>& items, std::string_view text);

}  // namespace zil::tui
