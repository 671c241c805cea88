-- Zelvarin database: every table the plug-ins and the IRC daemon read or
-- write. MariaDB / MySQL, latin1 (names and reasons are stored byte for
-- byte as the game hands them over).
--
-- Written tables are filled with positional inserts (VALUES lists without
-- column names), so their column ORDER is fixed; the first column of each
-- is the row id, for which the inserts pass the quoted text
-- 'LAST_INSERT_ID()+1'. The plug-ins' sessions run in a non-strict sql_mode,
-- where that text becomes 0 and the auto-increment assigns the id.
--
-- The file loads into a stock (strict) server and can be loaded again: it
-- only creates what is missing.

-- ---------------------------------------------------------------------------
-- Read-only tables, filled by tools outside the system.
-- ---------------------------------------------------------------------------

-- Staff members: player name and IRC account name (read by the daemon).
CREATE TABLE IF NOT EXISTS staff (
  id          INT NOT NULL AUTO_INCREMENT,
  playername  VARCHAR(255) NOT NULL DEFAULT '',
  ircauth     VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- The steam ids of a staff member, one row each.
CREATE TABLE IF NOT EXISTS steamids (
  staffid  INT NOT NULL,
  steamid  VARCHAR(64) NOT NULL,
  KEY steamids_staffid (staffid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- User groups and their access-right bits.
CREATE TABLE IF NOT EXISTS usergroups (
  id         INT NOT NULL AUTO_INCREMENT,
  userlevel  INT NOT NULL DEFAULT 0,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Grants: the member holds the user group on the server whose bit is
-- servervalue (one bit per row).
CREATE TABLE IF NOT EXISTS servers (
  staffid      INT NOT NULL,
  usergroupid  INT NOT NULL,
  servervalue  INT NOT NULL,
  KEY servers_servervalue (servervalue),
  KEY servers_staffid (staffid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- The name a steam id is known by.
CREATE TABLE IF NOT EXISTS reveal (
  steamid     VARCHAR(64) NOT NULL,
  playername  VARCHAR(255) NOT NULL DEFAULT '',
  KEY reveal_steamid (steamid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Patterns (Perl syntax) of restricted clan tags and addresses.
CREATE TABLE IF NOT EXISTS restrictedtag (
  id          INT NOT NULL AUTO_INCREMENT,
  regexp_tag  VARCHAR(255) NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

CREATE TABLE IF NOT EXISTS restrictedip (
  id         INT NOT NULL AUTO_INCREMENT,
  regexp_ip  VARCHAR(255) NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Server configurations: the servers whose bit is in `server` use `config`
-- (the console text of "zelvarin.cfg").
CREATE TABLE IF NOT EXISTS configurations (
  id      INT NOT NULL AUTO_INCREMENT,
  server  INT NOT NULL DEFAULT 0,
  config  TEXT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Advertisements of a configuration.
CREATE TABLE IF NOT EXISTS ads (
  id                INT NOT NULL AUTO_INCREMENT,
  configuration_id  INT NOT NULL,
  advertisement     VARCHAR(255) NOT NULL,
  PRIMARY KEY (id),
  KEY ads_configuration (configuration_id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Chat filters in id order: pattern and replacement ("NONE" blocks the line).
CREATE TABLE IF NOT EXISTS filterreplace (
  id             INT NOT NULL AUTO_INCREMENT,
  regexp_filter  VARCHAR(255) NOT NULL,
  text_replace   VARCHAR(255) NOT NULL DEFAULT 'NONE',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Animal characters: name, number of sayings used, the sayings.
CREATE TABLE IF NOT EXISTS animals (
  id      INT NOT NULL AUTO_INCREMENT,
  animal  VARCHAR(64) NOT NULL,
  count   INT NOT NULL DEFAULT 0,
  say1    VARCHAR(255) NOT NULL DEFAULT '',
  say2    VARCHAR(255) NOT NULL DEFAULT '',
  say3    VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- ---------------------------------------------------------------------------
-- Written tables (column order = insert order).
-- ---------------------------------------------------------------------------

-- Bans. status bits: 4 active, 8 temporary, 16 permanent, 32 finished.
-- action: bits of the servers that processed the row in its current state.
-- time: minutes still to run (0 = permanent; may be negative).
CREATE TABLE IF NOT EXISTS banned (
  id             INT NOT NULL AUTO_INCREMENT,
  steamid        VARCHAR(64) NOT NULL,
  name           VARCHAR(255) NOT NULL DEFAULT '',
  created        INT NOT NULL DEFAULT 0,
  time           INT NOT NULL DEFAULT 0,
  status         INT NOT NULL DEFAULT 0,
  server         INT NOT NULL DEFAULT 0,
  action         INT NOT NULL DEFAULT 0,
  admin_steamid  VARCHAR(64) NOT NULL DEFAULT 'NA',
  extra1         VARCHAR(255) NOT NULL DEFAULT 'NA',
  reason         TEXT NOT NULL,
  extra2         VARCHAR(255) NOT NULL DEFAULT 'NA',
  PRIMARY KEY (id),
  -- The synchronisation selects and updates by status, server and action.
  KEY banned_sync (status, server, action),
  -- The league check looks a steam id up.
  KEY banned_steamid (steamid)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- Gags: the same twelve columns (and keys) as banned.
CREATE TABLE IF NOT EXISTS gagged LIKE banned;

-- One row per kick, gag and ban: action 1 ban, 2 gag, 3 kick.
CREATE TABLE IF NOT EXISTS logged (
  id              INT NOT NULL AUTO_INCREMENT,
  action          INT NOT NULL DEFAULT 0,
  time            INT NOT NULL DEFAULT 0,
  admin_steamid   VARCHAR(64) NOT NULL DEFAULT 'NA',
  admin_name      VARCHAR(255) NOT NULL DEFAULT 'NONE',
  target_steamid  VARCHAR(64) NOT NULL DEFAULT '',
  target_name     VARCHAR(255) NOT NULL DEFAULT '',
  text            TEXT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- One row per finished vote.
CREATE TABLE IF NOT EXISTS votelog (
  id               INT NOT NULL AUTO_INCREMENT,
  kind             INT NOT NULL DEFAULT 0,
  time             INT NOT NULL DEFAULT 0,
  starter_steamid  VARCHAR(64) NOT NULL DEFAULT '0',
  starter_name     VARCHAR(255) NOT NULL DEFAULT 'NONE',
  target_steamid   VARCHAR(64) NOT NULL DEFAULT '0',
  target_name      VARCHAR(255) NOT NULL DEFAULT '',
  yes_steamids     TEXT NOT NULL,
  no_steamids      TEXT NOT NULL,
  text             TEXT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;

-- One row per player report; time is written as a quoted number.
CREATE TABLE IF NOT EXISTS report (
  id                INT NOT NULL AUTO_INCREMENT,
  reporter_steamid  VARCHAR(64) NOT NULL DEFAULT '',
  reported_steamid  VARCHAR(64) NOT NULL DEFAULT '',
  reporter_name     VARCHAR(255) NOT NULL DEFAULT '',
  reported_name     VARCHAR(255) NOT NULL DEFAULT '',
  time              INT NOT NULL DEFAULT 0,
  handled           VARCHAR(16) NOT NULL DEFAULT '0',
  reason            TEXT NOT NULL,
  PRIMARY KEY (id)
) ENGINE=InnoDB DEFAULT CHARSET=latin1;
