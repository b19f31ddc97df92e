// The whole client library in one include: the Manager, its run loop, and every record, builder and
// type a handler meets.
#pragma once

#include "callbackquery.h"
#include "chat.h"
#include "command.h"
#include "event.h"
#include "exception.h"
#include "failure.h"
#include "files.h"
#include "game.h"
#include "inlinequery.h"
#include "json.h"
#include "manager.h"
#include "markup.h"
#include "message.h"
#include "messageobjects.h"
#include "runloop.h"
#include "user.h"
