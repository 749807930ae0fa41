// Precompiled Qt headers shared by every target.
#pragma once
#ifdef __cplusplus
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QtSql>
#include <QtNetwork>
#include <QtSerialPort/QSerialPort>
#include <QtSerialPort/QSerialPortInfo>
#ifdef VEL_PCH_TEST
#include <QtTest/QtTest>
#endif
#include <vector>
#include <string>
#include <memory>
#include <functional>
#endif
