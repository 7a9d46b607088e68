// The buttons of the navigator "Suchvorlagen blättern" on the search form.
#pragma once

namespace hammerlook {

enum class NavigatorButton { First, Prior, Next, Last };

}  // namespace hammerlook
