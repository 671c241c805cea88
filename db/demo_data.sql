-- Demo data for one game server (server number 1 of 2 sharing the database).
-- Loaded after schema.sql by scripts/demo.sh.

-- Staff: Alice holds every right here; Dave may only vote.
INSERT INTO usergroups (id, userlevel) VALUES (1, 65534), (2, 2);
INSERT INTO staff (id, playername, ircauth) VALUES (1, 'Alice', 'alice'), (2, 'Dave', 'dave');
INSERT INTO steamids (staffid, steamid) VALUES (1, 'STEAM_0:1:1001'), (2, 'STEAM_0:0:2002');
INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, 1), (2, 2, 1);

INSERT INTO reveal (steamid, playername) VALUES ('STEAM_0:0:3003', 'Bobby Tables');

-- Clan tags and addresses nobody may use.
INSERT INTO restrictedtag (regexp_tag) VALUES ('^\\[BAD\\]');
INSERT INTO restrictedip (regexp_ip) VALUES ('^192\\.0\\.2\\.');

-- Chat filter: the first matching row decides.
INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES
  (1, 'cheat(er|ing)?', 'NONE'),
  (2, '\\bnoob\\b', 'I appreciate my opponents');

INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES
  (1, 'Chicken', 3, 'Cluck!', 'Bawk bawk!', 'Cluck cluck?');

-- Server configuration and advertisements for server 1.
INSERT INTO configurations (id, server, config) VALUES
  (1, 1, 'sv_gravity 800\nmp_friendlyfire 0');
INSERT INTO ads (configuration_id, advertisement) VALUES
  (1, 'Welcome to the Zelvarin demo server!'),
  (1, 'Type admin: <message> to reach the admins.');

-- A permanent ban given earlier on server 2.
INSERT INTO banned VALUES (NULL, 'STEAM_0:0:666', 'Griefer', 1765000000, 0, 20, 2, 0,
                           'STEAM_0:1:9', 'NA', 'griefing', 'NA');
