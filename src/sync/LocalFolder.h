#pragma once

#include <QString>

// The local folder that receives a level's files.
namespace LocalFolder {

// Makes the folder, and its missing parents, when create is set; false with
// the reason when it is not a folder and cannot become one.
bool Ensure(const QString& path, bool create, QString* error);

} // namespace LocalFolder
