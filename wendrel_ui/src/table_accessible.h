#pragma once

namespace wendrel {
// Makes every WendrelTable expose its rows and cells to assistive technology through Qt's
// accessibility interfaces: the table as a QAccessibleTableInterface whose cells carry their
// text, position and selection. Idempotent; the table's constructor calls it.
void installTableAccessibility();
} // namespace wendrel
