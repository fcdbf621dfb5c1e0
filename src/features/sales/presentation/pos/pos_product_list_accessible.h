#pragma once
// How assistive technology reads the point of sale's product list: a list whose items are the
// products, each named by its product. A product reports the focus only while the list itself has
// it; the current product stays current (for the keyboard's way back) without claiming the focus
// that another control holds.
class QAccessibleInterface;
class QObject;
class QString;

// The accessibility factory of `PosProductListView`; gives nothing for any other class.
QAccessibleInterface *posProductListAccessibleFactory(const QString &className, QObject *object);
