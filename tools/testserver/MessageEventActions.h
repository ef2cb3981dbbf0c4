#pragma once

class TestServer;

// "get_message_events" (pages of MessageEventLog), "clear_history" (recorded there, answered
// and pushed as "history_cleared") and "get_messages_stats" (counts of HistoryStore).
void registerMessageEventActions(TestServer &server);
