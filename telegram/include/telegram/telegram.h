// The whole client library in one include: the Manager, its run loop, the generated layer's methods,
// types and typed calls (namespace botapi), and the hand-written records, builders and methods.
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
#include "typedcalls.h"
#include "user.h"
