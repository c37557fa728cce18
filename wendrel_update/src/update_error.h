#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure of the updater or installer; the message is shown to the user unchanged.
class UpdateException : public std::exception
{
public:
    explicit UpdateException(QString message)
        : _message(std::move(message)), _utf8(_message.toStdString())
    {
    }
    const QString &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _message;
    std::string _utf8;
};
