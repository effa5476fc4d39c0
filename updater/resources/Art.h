#pragma once

#include <QIcon>
#include <QString>

// The program's pictures, compiled in as ":/art/<name>-<width>x<height>.png".

// Makes them reachable (they live in a static library); done by artIcon() too.
void initArtResources();

// Every size of a picture (the models' names: "AAA", "banner", "tray-waiting", "flag-6"...);
// a null icon for a name that has no picture.
QIcon artIcon(const QString& picture);
