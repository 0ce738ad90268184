// The password box: an editable list of preset passwords whose text is never readable,
// neither on screen nor through the accessibility interfaces, which any assistive tool of
// the desktop session reads. It tells them only that it is a password field, as a plain
// password line edit does.
#pragma once

#include <QComboBox>

class TPasswordBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPasswordBox(QWidget* parent = nullptr);
};
