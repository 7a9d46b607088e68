// Q and S: the program's UTF-8 std::string to QString and back, for the
// widgets' texts.
#pragma once

#include <QString>
#include <string>

namespace plat {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

}  // namespace plat
