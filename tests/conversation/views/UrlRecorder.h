#pragma once

// Stands in for the desktop's handler of a URL scheme: records what it is
// asked to open.
//
//   UrlRecorder recorder;
//   QDesktopServices::setUrlHandler("https", &recorder, "open");

#include <QList>
#include <QObject>
#include <QUrl>

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};
