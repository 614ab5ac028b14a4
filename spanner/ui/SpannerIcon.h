#pragma once

#include <QIcon>

// Mavrel's icon: two overlapping discs, drawn at every size the desktop asks for.
QIcon SpannerIcon();
